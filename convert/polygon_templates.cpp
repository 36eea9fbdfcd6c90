// The polygon template tables as constant data, and the look-ups and instantiation over
// them (see polygon_templates.h). Rows are written exactly as the tables list them: the
// order of the elements in a variant, of the ids inside an element and of the two ends of
// an inner edge is part of the tables' meaning (callers keep it in their outputs).
#include "convert/polygon_templates.h"

#include <new>

namespace brindor {

namespace {

// Holds the ways to cut small polygons into quadrangles and triangles as read-only tables, and
// turns a chosen row into elements made of mesh nodes. The tables store positions in the polygon,
// not node ids, and N fills the slots a variant does not use. The count functions bound the
// variant index, the look-ups hand out pointers into the chosen row with its element and edge
// counts, and the instantiation replaces each position by the polygon's node. No state is kept
// between calls; the polygon's size alone picks the table.
constexpr std::uint32_t N = LOCAL_NONE;

// ---- quad templates: per variant R slots of 4 ids, then E slots of 2 ids ----

constexpr unsigned QUAD4_SLOTS = 1, QUAD4_EDGE_SLOTS = 0, QUAD4_COUNT = 1;
constexpr std::uint32_t quad4_elements[QUAD4_COUNT][QUAD4_SLOTS][4] = {
    {{0, 1, 2, 3}},
};
constexpr unsigned quad4_quads[QUAD4_COUNT] = {1};

constexpr unsigned QUAD5_SLOTS = 2, QUAD5_EDGE_SLOTS = 1, QUAD5_COUNT = 5;
// Variant k takes the quadrangle k, k+1, k+2, k+3 (mod 5) and leaves the triangle at corner k+4:
// variant 3 is 3, 4, 0, 1 with the triangle 2, 3, 1. Ids follow the polygon's direction round, so
// the elements inherit its orientation.
constexpr std::uint32_t quad5_elements[QUAD5_COUNT][QUAD5_SLOTS][4] = {
    {{0, 1, 2, 3}, {4, 0, 3, N}},
    {{1, 2, 3, 4}, {0, 1, 4, N}},
    {{2, 3, 4, 0}, {1, 2, 0, N}},
    {{3, 4, 0, 1}, {2, 3, 1, N}},
    {{4, 0, 1, 2}, {3, 4, 2, N}},
};
constexpr std::uint32_t quad5_edges[QUAD5_COUNT][QUAD5_EDGE_SLOTS][2] = {
    {{0, 3}}, {{1, 4}}, {{2, 0}}, {{3, 1}}, {{4, 2}},
};
constexpr unsigned quad5_quads[QUAD5_COUNT] = {1, 1, 1, 1, 1};

constexpr unsigned QUAD6_SLOTS = 3, QUAD6_EDGE_SLOTS = 2, QUAD6_COUNT = 18;
// Rows 0, 5 and 10 cut the hexagon along 0-3, 1-4 and 2-5 into two quadrangles. The four rows
// after each keep one of the two and split the other along a diagonal: row 1 keeps 0, 1, 2, 3 and
// splits 3, 4, 5, 0 along 3-5. Rows 15 to 17 cut off two opposite corners, 2 and 5 in row 15.
// exclude_tria_variants refers to rows by number, so they cannot be reordered alone.
constexpr std::uint32_t quad6_elements[QUAD6_COUNT][QUAD6_SLOTS][4] = {
    {{0, 1, 2, 3}, {3, 4, 5, 0}, {N, N, N, N}},  // 0
    {{0, 1, 2, 3}, {3, 4, 5, N}, {5, 0, 3, N}},  // 1
    {{0, 1, 2, 3}, {3, 4, 0, N}, {0, 4, 5, N}},  // 2
    {{3, 4, 5, 0}, {0, 1, 2, N}, {2, 3, 0, N}},  // 3
    {{3, 4, 5, 0}, {0, 1, 3, N}, {3, 1, 2, N}},  // 4
    {{1, 2, 3, 4}, {4, 5, 0, 1}, {N, N, N, N}},  // 5
    {{1, 2, 3, 4}, {4, 5, 0, N}, {0, 1, 4, N}},  // 6
    {{1, 2, 3, 4}, {4, 5, 1, N}, {1, 5, 0, N}},  // 7
    {{4, 5, 0, 1}, {1, 2, 3, N}, {3, 4, 1, N}},  // 8
    {{4, 5, 0, 1}, {1, 2, 4, N}, {4, 2, 3, N}},  // 9
    {{2, 3, 4, 5}, {5, 0, 1, 2}, {N, N, N, N}},  // 10
    {{2, 3, 4, 5}, {5, 0, 1, N}, {1, 2, 5, N}},  // 11
    {{2, 3, 4, 5}, {5, 0, 2, N}, {2, 0, 1, N}},  // 12
    {{5, 0, 1, 2}, {2, 3, 4, N}, {4, 5, 2, N}},  // 13
    {{5, 0, 1, 2}, {2, 3, 5, N}, {5, 3, 4, N}},  // 14
    {{0, 1, 3, 4}, {1, 2, 3, N}, {4, 5, 0, N}},  // 15
    {{1, 2, 4, 5}, {2, 3, 4, N}, {5, 0, 1, N}},  // 16
    {{2, 3, 5, 0}, {3, 4, 5, N}, {0, 1, 2, N}},  // 17
};
// Rows pair with quad6_elements by index. Two quadrangles share a single inner edge, so rows 0, 5
// and 10 pad their second slot, which the derived edge count leaves out.
constexpr std::uint32_t quad6_edges[QUAD6_COUNT][QUAD6_EDGE_SLOTS][2] = {
    {{0, 3}, {N, N}},  // 0
    {{0, 3}, {3, 5}},  // 1
    {{0, 3}, {4, 0}},  // 2
    {{0, 3}, {0, 2}},  // 3
    {{0, 3}, {1, 3}},  // 4
    {{1, 4}, {N, N}},  // 5
    {{1, 4}, {4, 0}},  // 6
    {{1, 4}, {5, 1}},  // 7
    {{1, 4}, {1, 3}},  // 8
    {{1, 4}, {2, 4}},  // 9
    {{2, 5}, {N, N}},  // 10
    {{2, 5}, {5, 1}},  // 11
    {{2, 5}, {0, 2}},  // 12
    {{2, 5}, {2, 4}},  // 13
    {{2, 5}, {3, 5}},  // 14
    {{1, 3}, {4, 0}},  // 15
    {{2, 4}, {5, 1}},  // 16
    {{3, 5}, {0, 2}},  // 17
};
// Triangle and edge counts are derived from these numbers; an entry that disagrees with its row
// would expose a padding slot or drop an element.
constexpr unsigned quad6_quads[QUAD6_COUNT] = {2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1};

constexpr unsigned QUAD8_SLOTS = 3, QUAD8_EDGE_SLOTS = 2, QUAD8_COUNT = 9;
// The first cut is 0-3, 1-4 or 2-5 and leaves a hexagon, which the second cut halves in one of
// three ways, hence 3 x 3 = 9 rows. In row 0 the cut 0-3 leaves 0, 3, 4, 5, 6, 7, and 3-6 halves
// it.
constexpr std::uint32_t quad8_elements[QUAD8_COUNT][QUAD8_SLOTS][4] = {
    {{0, 1, 2, 3}, {3, 6, 7, 0}, {6, 3, 4, 5}},  // 0
    {{0, 1, 2, 3}, {3, 4, 5, 0}, {0, 5, 6, 7}},  // 1
    {{0, 1, 2, 3}, {3, 4, 7, 0}, {7, 4, 5, 6}},  // 2
    {{1, 2, 3, 4}, {4, 7, 0, 1}, {7, 4, 5, 6}},  // 3
    {{1, 2, 3, 4}, {4, 5, 6, 1}, {1, 6, 7, 0}},  // 4
    {{1, 2, 3, 4}, {4, 5, 0, 1}, {0, 5, 6, 7}},  // 5
    {{2, 3, 4, 5}, {5, 0, 1, 2}, {0, 5, 6, 7}},  // 6
    {{2, 3, 4, 5}, {5, 6, 7, 2}, {2, 7, 0, 1}},  // 7
    {{2, 3, 4, 5}, {5, 6, 1, 2}, {1, 6, 7, 0}},  // 8
};
constexpr std::uint32_t quad8_edges[QUAD8_COUNT][QUAD8_EDGE_SLOTS][2] = {
    {{0, 3}, {6, 3}},  // 0
    {{0, 3}, {0, 5}},  // 1
    {{0, 3}, {4, 7}},  // 2
    {{1, 4}, {7, 4}},  // 3
    {{1, 4}, {1, 6}},  // 4
    {{1, 4}, {5, 0}},  // 5
    {{2, 5}, {0, 5}},  // 6
    {{2, 5}, {2, 7}},  // 7
    {{2, 5}, {6, 1}},  // 8
};
constexpr unsigned quad8_quads[QUAD8_COUNT] = {3, 3, 3, 3, 3, 3, 3, 3, 3};

// ---- triangulations: per variant n - 2 triangles of 3 ids, then n - 3 edges of 2 ids ----

constexpr unsigned TRIA3_COUNT = 1;
constexpr std::uint32_t tria3_elements[TRIA3_COUNT][1][3] = {
    {{0, 1, 2}},
};

constexpr unsigned TRIA4_COUNT = 2;
constexpr std::uint32_t tria4_elements[TRIA4_COUNT][2][3] = {
    {{0, 1, 2}, {0, 2, 3}},
    {{0, 1, 3}, {1, 2, 3}},
};
constexpr std::uint32_t tria4_edges[TRIA4_COUNT][1][2] = {
    {{0, 2}},
    {{1, 3}},
};

constexpr unsigned TRIA5_COUNT = 5;
// Each row is the fan of triangles round one corner: corners 0, 2, 3, 1 and 4 in row order.
constexpr std::uint32_t tria5_elements[TRIA5_COUNT][3][3] = {
    {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}},  // 0
    {{0, 1, 2}, {0, 2, 4}, {2, 3, 4}},  // 1
    {{1, 2, 3}, {0, 1, 3}, {0, 3, 4}},  // 2
    {{1, 2, 3}, {1, 3, 4}, {0, 1, 4}},  // 3
    {{2, 3, 4}, {1, 2, 4}, {0, 1, 4}},  // 4
};
constexpr std::uint32_t tria5_edges[TRIA5_COUNT][2][2] = {
    {{0, 2}, {0, 3}},  // 0
    {{0, 2}, {2, 4}},  // 1
    {{1, 3}, {0, 3}},  // 2
    {{1, 3}, {1, 4}},  // 3
    {{2, 4}, {1, 4}},  // 4
};

constexpr unsigned TRIA6_COUNT = 14;
// All 14 triangulations of a hexagon: six fans round a corner (rows 0, 2, 5, 7, 10, 13), two with
// a central triangle (row 1 on 0, 2, 4 and row 6 on 1, 3, 5) and six zigzags.
constexpr std::uint32_t tria6_elements[TRIA6_COUNT][4][3] = {
    {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}},  // 0
    {{0, 1, 2}, {0, 2, 4}, {2, 3, 4}, {0, 4, 5}},  // 1
    {{0, 1, 2}, {0, 2, 5}, {2, 4, 5}, {2, 3, 4}},  // 2
    {{0, 1, 2}, {0, 2, 3}, {0, 3, 5}, {3, 4, 5}},  // 3
    {{0, 1, 2}, {0, 2, 5}, {2, 3, 5}, {3, 4, 5}},  // 4
    {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}, {1, 5, 0}},  // 5
    {{1, 2, 3}, {1, 3, 5}, {3, 4, 5}, {1, 5, 0}},  // 6
    {{1, 2, 3}, {0, 1, 3}, {0, 3, 5}, {3, 4, 5}},  // 7
    {{1, 2, 3}, {1, 3, 4}, {1, 4, 0}, {0, 4, 5}},  // 8
    {{1, 2, 3}, {0, 1, 3}, {0, 3, 4}, {0, 4, 5}},  // 9
    {{2, 3, 4}, {1, 2, 4}, {0, 1, 4}, {0, 4, 5}},  // 10
    {{2, 3, 4}, {2, 4, 1}, {1, 4, 5}, {1, 5, 0}},  // 11
    {{2, 3, 4}, {2, 4, 5}, {2, 5, 1}, {1, 5, 0}},  // 12
    {{5, 3, 4}, {5, 2, 3}, {5, 1, 2}, {5, 0, 1}},  // 13
};
constexpr std::uint32_t tria6_edges[TRIA6_COUNT][3][2] = {
    {{0, 2}, {0, 3}, {0, 4}},  // 0
    {{0, 2}, {2, 4}, {0, 4}},  // 1
    {{2, 0}, {2, 4}, {2, 5}},  // 2
    {{2, 0}, {0, 3}, {3, 5}},  // 3
    {{0, 2}, {2, 5}, {5, 3}},  // 4
    {{1, 3}, {1, 4}, {1, 5}},  // 5
    {{1, 3}, {3, 5}, {5, 1}},  // 6
    {{3, 1}, {3, 0}, {3, 5}},  // 7
    {{0, 4}, {4, 1}, {1, 3}},  // 8
    {{4, 0}, {0, 3}, {3, 1}},  // 9
    {{4, 0}, {4, 1}, {4, 2}},  // 10
    {{5, 1}, {1, 4}, {4, 2}},  // 11
    {{1, 5}, {5, 2}, {2, 4}},  // 12
    {{5, 1}, {5, 2}, {5, 3}},  // 13
};

void clear_variant(template_variant& out) noexcept { out = template_variant{}; }

void fill_variant(template_variant& out, const std::uint32_t* elements, const std::uint32_t* edges, unsigned quads,
                  unsigned triangles, unsigned edge_count) noexcept {
  out.elements = elements;
  // A variant without inner edges gets a null pointer, so callers must go by the edge count before
  // reading.
  out.inner_edges = edge_count > 0 ? edges : nullptr;
  out.quads = quads;
  out.triangles = triangles;
  out.edges = edge_count;
}

// Element and inner-edge counts of a quad-template variant with q quadrangles.
void fill_quad_variant(template_variant& out, std::uint64_t n, const std::uint32_t* elements,
                       const std::uint32_t* edges, unsigned q) noexcept {
  const unsigned nn = static_cast<unsigned>(n);
  // An n-gon holds n - 2 triangles' worth of area pieces and a quadrangle takes two, leaving n -
  // 2q - 2 triangles. The inner edges are one fewer than the elements, n - q - 3. A hexagon with q
  // = 1 has 2 triangles and 2 edges; with q = 2 it has none and 1.
  fill_variant(out, elements, edges, q, nn - 2 * q - 2, nn - q - 3);
}

}  // namespace

// Sizes without a table, 7 among them, give 0, which makes the look-up reject every k for them.
unsigned quad_template_count(std::uint64_t n) noexcept {
  switch (n) {
    case 4: return QUAD4_COUNT;
    case 5: return QUAD5_COUNT;
    case 6: return QUAD6_COUNT;
    case 8: return QUAD8_COUNT;
    default: return 0;
  }
}

// This is the row width of the table, padding included: 3 for a hexagon even where a variant fills
// only two slots.
unsigned quad_template_slots(std::uint64_t n) noexcept {
  switch (n) {
    case 4: return QUAD4_SLOTS;
    case 5: return QUAD5_SLOTS;
    case 6: return QUAD6_SLOTS;
    case 8: return QUAD8_SLOTS;
    default: return 0;
  }
}

unsigned quad_template_edge_slots(std::uint64_t n) noexcept {
  switch (n) {
    case 4: return QUAD4_EDGE_SLOTS;
    case 5: return QUAD5_EDGE_SLOTS;
    case 6: return QUAD6_EDGE_SLOTS;
    case 8: return QUAD8_EDGE_SLOTS;
    default: return 0;
  }
}

unsigned tria_template_count(std::uint64_t n) noexcept {
  switch (n) {
    case 3: return TRIA3_COUNT;
    case 4: return TRIA4_COUNT;
    case 5: return TRIA5_COUNT;
    case 6: return TRIA6_COUNT;
    default: return 0;
  }
}

bool quad_templates(std::uint64_t n, std::uint64_t k, template_variant& out) noexcept {
  clear_variant(out);
  // This test also turns away sizes without a table, and it must come before the tables are
  // indexed by k. The output is already cleared, so a failed look-up leaves no pointers from an
  // earlier one.
  if (k >= quad_template_count(n)) return false;
  switch (n) {
    case 4: fill_quad_variant(out, n, &quad4_elements[k][0][0], nullptr, quad4_quads[k]); break;
    case 5: fill_quad_variant(out, n, &quad5_elements[k][0][0], &quad5_edges[k][0][0], quad5_quads[k]); break;
    case 6: fill_quad_variant(out, n, &quad6_elements[k][0][0], &quad6_edges[k][0][0], quad6_quads[k]); break;
    case 8: fill_quad_variant(out, n, &quad8_elements[k][0][0], &quad8_edges[k][0][0], quad8_quads[k]); break;
    default: return false;
  }
  return true;
}

bool tria_templates(std::uint64_t n, std::uint64_t k, template_variant& out) noexcept {
  clear_variant(out);
  if (k >= tria_template_count(n)) return false;
  // Computed only after the count test, which lets through n = 3 to 6; a smaller n would wrap
  // round in these unsigned subtractions.
  const unsigned t = static_cast<unsigned>(n) - 2;
  const unsigned e = static_cast<unsigned>(n) - 3;
  switch (n) {
    case 3: fill_variant(out, &tria3_elements[k][0][0], nullptr, 0, t, e); break;
    case 4: fill_variant(out, &tria4_elements[k][0][0], &tria4_edges[k][0][0], 0, t, e); break;
    case 5: fill_variant(out, &tria5_elements[k][0][0], &tria5_edges[k][0][0], 0, t, e); break;
    case 6: fill_variant(out, &tria6_elements[k][0][0], &tria6_edges[k][0][0], 0, t, e); break;
    default: return false;
  }
  return true;
}

// A set bit k excludes variant k. Bits are only added, so exclusions the caller has already made
// survive. Pentagon variants all hold a triangle, so that size, like those without templates, ends
// with everything excluded.
void exclude_tria_variants(std::uint64_t n, std::uint32_t& mask) noexcept {
  // The three two-quadrangle hexagon variants are the only ones without a triangle there.
  constexpr std::uint32_t HEXAGON_QUAD_ONLY = (1u << 0) | (1u << 5) | (1u << 10);
  switch (n) {
    case 4:
    case 8: return;
    case 6: mask |= ~HEXAGON_QUAD_ONLY; return;
    default: mask = ALL_VARIANTS_EXCLUDED; return;
  }
}

// Only the lower bound is tested: 18 is a fan index for a hexagon, but so is any larger k, and
// polygon_variant_quads decides whether that fan exists.
bool is_fan_variant(std::span<const std::uint32_t> polygon, std::uint64_t k) noexcept {
  return k >= quad_template_count(polygon.size());
}

bool is_fan_variant(const zorv::dense1D<unsigned>& polygon, std::uint64_t k) noexcept {
  return k >= quad_template_count(polygon.size());
}

namespace {

template <unsigned ROWS>
bool instantiate(std::span<const std::uint32_t> polygon, const template_variant& v, unsigned stride,
                 zorv::dense2D<unsigned>& elements) {
  // Counting only the real elements keeps the loop off the padded slots at the end of a row.
  const unsigned count = v.quads + v.triangles;
  if (!elements.resize(ROWS, count)) throw std::bad_alloc();
  for (unsigned u = 0; u < count; ++u) {
    const std::uint32_t* local = v.elements + static_cast<std::size_t>(stride) * u;
    // The marker is tested before it could be used as a polygon index. With nodes 10 to 14,
    // pentagon variant 0 gives the columns 10, 11, 12, 13 and 14, 10, 13, TEMPLATE_NO_NODE.
    for (unsigned r = 0; r < ROWS; ++r) elements(r, u) = local[r] == LOCAL_NONE ? TEMPLATE_NO_NODE : polygon[local[r]];
  }
  return true;
}

}  // namespace

bool instantiate_quad_template(std::span<const std::uint32_t> polygon, std::uint64_t k,
                               zorv::dense2D<unsigned>& elements) {
  // Emptied before the look-up, so a false return leaves no elements of an earlier variant behind.
  elements.clear();
  template_variant v;
  if (!quad_templates(polygon.size(), k, v)) return false;
  return instantiate<4>(polygon, v, 4, elements);
}

bool instantiate_quad_template(const zorv::dense1D<unsigned>& polygon, std::uint64_t k,
                               zorv::dense2D<unsigned>& elements) {
  return instantiate_quad_template(std::span<const std::uint32_t>(polygon.data(), polygon.size()), k, elements);
}

bool instantiate_tria_template(std::span<const std::uint32_t> polygon, std::uint64_t k,
                               zorv::dense2D<unsigned>& elements) {
  elements.clear();
  template_variant v;
  if (!tria_templates(polygon.size(), k, v)) return false;
  // Triangle rows are packed three ids apart and have no padding, so stride and row count are both
  // 3; a hexagon gives 4 columns.
  return instantiate<3>(polygon, v, 3, elements);
}

}  // namespace brindor
