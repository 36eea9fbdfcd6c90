// Polygon templates: the fixed ways of filling a closed polygon of n mesh nodes with new
// elements that use only those nodes, as constant tables written in local node numbers.
//
// A polygon is a list p[0], ..., p[n-1] of node ids along its boundary; local id i stands
// for p[i], and every template element lists its local ids in the polygon's rotational
// sense, so a polygon given in the mesh's orientation yields elements of that orientation.
// The local id LOCAL_NONE (all ones) is "no node": the fourth id of a triangle and the
// filler of spare slots.
//
// Quad templates exist for n = 4, 5, 6 and 8 (every variant holds at least one
// quadrangle): V(n) = 1, 5, 18, 9 variants of R(n) = 1, 2, 3, 3 element slots (four ids
// each) and E(n) = 0, 1, 2, 2 inner-edge slots (two ids each); a variant with q quadrangles
// has t = n - 2q - 2 triangles and e = n - q - 3 inner edges, quadrangles first, then
// triangles, then spare slots. Triangulations exist for n = 3 to 6: V(n) = 1, 2, 5, 14
// variants (every triangulation of the n-gon) of n - 2 triangles (three ids each) and
// n - 3 inner edges.
//
// A variant mask is a 32-bit set; bit k set means variant k is excluded. Variant indices
// never exceed 17, so the mask always covers them.
#pragma once

#include <cstdint>
#include <span>

#include "pexum/dense1d.h"
#include "pexum/dense2d.h"

namespace brindor {

// Local id "no node" (the stored form of -1).
inline constexpr std::uint32_t LOCAL_NONE = 0xFFFFFFFFu;
// Node id "none" written for LOCAL_NONE when a variant is instantiated.
inline constexpr std::uint32_t TEMPLATE_NO_NODE = 0xFFFFFFFFu;
// A mask excluding every variant.
inline constexpr std::uint32_t ALL_VARIANTS_EXCLUDED = 0xFFFFFFFFu;

// One variant of a table: its element slots (4 local ids per slot for the quad templates,
// 3 for the triangulations, stored contiguously), its inner-edge slots (2 local ids each)
// and its counts of quadrangles, triangles and inner edges.
struct template_variant {
  const std::uint32_t* elements = nullptr;
  const std::uint32_t* inner_edges = nullptr;
  unsigned quads = 0;
  unsigned triangles = 0;
  unsigned edges = 0;
};

// Number of quad-template variants of an n-gon: 1, 5, 18, 9 for n = 4, 5, 6, 8; 0 else.
unsigned quad_template_count(std::uint64_t n) noexcept;
// Element slots (R) and inner-edge slots (E) per quad-template variant; 0 without a table.
unsigned quad_template_slots(std::uint64_t n) noexcept;
unsigned quad_template_edge_slots(std::uint64_t n) noexcept;
// Number of triangulations of an n-gon in the table: 1, 2, 5, 14 for n = 3 .. 6; 0 else.
unsigned tria_template_count(std::uint64_t n) noexcept;

// Variant k of the quad templates of an n-gon. False, with no slots and all counts 0,
// when n is not 4, 5, 6 or 8 or k is not below V(n).
bool quad_templates(std::uint64_t n, std::uint64_t k, template_variant& out) noexcept;
// Variant k of the triangulations of an n-gon: n - 2 triangles, n - 3 inner edges, no
// quadrangle. False, with no slots and all counts 0, when n is not in 3 .. 6 or k is not
// below V(n).
bool tria_templates(std::uint64_t n, std::uint64_t k, template_variant& out) noexcept;

// Marks in the mask the quad-template variants that hold a triangle: nothing for n = 4
// and n = 8 (none has one); for n = 6 every bit except 0, 5 and 10, which keep their
// value; every bit for n = 5 and for any n without quad templates.
void exclude_tria_variants(std::uint64_t n, std::uint32_t& mask) noexcept;

// True when k names a centre-node fan of the polygon's size rather than a quad template:
// k >= V(n), V(n) being 0 for sizes without quad templates.
bool is_fan_variant(std::span<const std::uint32_t> polygon, std::uint64_t k) noexcept;
bool is_fan_variant(const zorv::dense1D<unsigned>& polygon, std::uint64_t k) noexcept;

// Quad-template variant k of the polygon as mesh elements: `elements` is emptied, then,
// when the variant exists, sized to 4 rows and q + t columns holding p[i] for every local
// id i and TEMPLATE_NO_NODE for LOCAL_NONE, in table order. False (output empty) when the
// variant does not exist. Throws std::bad_alloc when the output cannot be sized.
bool instantiate_quad_template(std::span<const std::uint32_t> polygon, std::uint64_t k,
                               zorv::dense2D<unsigned>& elements);
bool instantiate_quad_template(const zorv::dense1D<unsigned>& polygon, std::uint64_t k,
                               zorv::dense2D<unsigned>& elements);

// Triangulation k of the polygon as a 3-row element matrix (emptied first, then one column
// per triangle in table order). False (output empty) when the variant does not exist.
// Throws std::bad_alloc when the output cannot be sized.
bool instantiate_tria_template(std::span<const std::uint32_t> polygon, std::uint64_t k,
                               zorv::dense2D<unsigned>& elements);

}  // namespace brindor
