// The star commit's two pairings compared: the direct scans that pair the sides of a small
// star by its outline nodes, and the side hash that pairs any star. Sequences of random
// cavities (connected triangle sets grown at random, in random order, with their outline
// codes shuffled and, in part, spoilt: a code dropped, repeated or replaced, a triangle
// repeated or added apart, the node on the outline, too few qualities) go through both on
// two copies of the same store, and the two must agree on the answer, on every part of the
// store, on the boundary list and on the element list, refusals included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"
#include "mesh/patch_commit.h"
#include "mesh/random.h"
#include "support/store_checker.h"

namespace {

using namespace brindor;
constexpr std::uint32_t NONE = 0xFFFFFFFFu;

// A triangle store over an nx x ny grid of unit cells, each cut by its rising diagonal.
void build_grid(mesh_store_T3& s, unsigned nx, unsigned ny) {
  const double metric[3] = {1.0, 0.0, 1.0};
  for (unsigned j = 0; j < ny; ++j)
    for (unsigned i = 0; i < nx; ++i) {
      const double p[2] = {double(i), double(j)};
      add_node_T3(s, p, metric);
    }
  for (unsigned j = 0; j + 1 < ny; ++j)
    for (unsigned i = 0; i + 1 < nx; ++i) {
      const std::uint32_t a = j * nx + i, b = a + 1, c = a + nx + 1, d = a + nx;
      const std::uint32_t t0[3] = {a, b, c}, t1[3] = {a, c, d};
      new_element_T3(s, t0, 0, 0.5);
      new_element_T3(s, t1, 0, 0.5);
    }
  ASSERT_TRUE(build_neighbors_T3(s));
  build_node_elements_T3(s);
}

std::uint32_t below(mt19937_engine& g, std::size_t n) { return std::uint32_t(mt19937_next(g) % n); }

// A connected set of live triangles grown at random from a random live one, at most
// `size` of them, in the order met.
std::vector<std::uint32_t> random_region(const mesh_store_T3& s, mt19937_engine& g, std::size_t size) {
  std::vector<std::uint32_t> region;
  std::uint32_t start = NONE;
  while (start == NONE) {
    const std::uint32_t e = below(g, s.element_slots());
    if (!s.is_free_element(e)) start = e;
  }
  region.push_back(start);
  for (std::size_t tries = 0; region.size() < size && tries < 8 * size; ++tries) {
    const std::uint32_t e = region[below(g, region.size())];
    const std::uint32_t f = s.neighbors.matrix(below(g, 3), e);
    if (f != NONE && std::find(region.begin(), region.end(), f) == region.end()) region.push_back(f);
  }
  return region;
}

// The outline codes 3e + k of a triangle set: the sides whose neighbour is not in it.
std::vector<std::uint64_t> outline_of(const mesh_store_T3& s, const std::vector<std::uint32_t>& region) {
  std::vector<std::uint64_t> codes;
  for (const std::uint32_t e : region)
    for (unsigned k = 0; k < 3; ++k)
      if (std::find(region.begin(), region.end(), s.neighbors.matrix(k, e)) == region.end())
        codes.push_back(3 * std::uint64_t(e) + k);
  return codes;
}

template <class T>
void shuffle(std::vector<T>& v, mt19937_engine& g) {
  for (std::size_t i = 1; i < v.size(); ++i) std::swap(v[i], v[below(g, i + 1)]);
}

// One star commit's inputs.
struct star_input {
  std::vector<std::uint32_t> cavity;
  std::vector<std::uint64_t> codes;
  std::uint32_t node = NONE;
  std::size_t qualities = 0;
};

// A random cavity of at most `size` triangles round `node`, spoilt in one of several ways
// about half of the time.
star_input random_star(const mesh_store_T3& s, mt19937_engine& g, std::uint32_t node, std::size_t size) {
  star_input in;
  in.cavity = random_region(s, g, 1 + below(g, size));
  shuffle(in.cavity, g);
  in.codes = outline_of(s, in.cavity);
  shuffle(in.codes, g);
  in.node = node;
  in.qualities = in.codes.size();
  const std::uint32_t spoil = below(g, 16);
  const std::uint32_t e = in.cavity[below(g, in.cavity.size())];
  switch (spoil) {
    case 0:
      if (!in.codes.empty()) in.codes.pop_back();
      break;
    case 1:
      if (in.codes.size() > 1) in.codes.back() = in.codes.front();
      break;
    case 2: in.codes[below(g, in.codes.size())] = 3 * std::uint64_t(e) + below(g, 3); break;
    case 3: in.codes[below(g, in.codes.size())] = 3 * std::uint64_t(below(g, s.element_slots())) + below(g, 3); break;
    case 4: in.cavity.push_back(e); break;
    case 5: {
      // A triangle apart joins the cavity with its outline.
      const std::vector<std::uint32_t> other = random_region(s, g, 1);
      if (std::find(in.cavity.begin(), in.cavity.end(), other[0]) == in.cavity.end()) {
        in.cavity.push_back(other[0]);
        in.codes = outline_of(s, in.cavity);
        in.qualities = in.codes.size();
      }
      break;
    }
    case 6: in.node = s.element_nodes(e)[below(g, 3)]; break;
    case 7:
      if (in.qualities > 0) --in.qualities;
      break;
    default: break;  // a sound cavity (it may still enclose a node or pinch)
  }
  return in;
}

zorv::dense1D<unsigned> ids_of(const std::vector<std::uint32_t>& v) {
  zorv::dense1D<unsigned> d;
  for (const std::uint32_t x : v) d.push_back(x);
  return d;
}

struct star_output {
  bool ok = false;
  std::vector<std::uint32_t> elements;
  std::vector<std::uint64_t> boundary;
};

star_output run_star(mesh_store_T3& s, const star_input& in, star_pairing pairing) {
  zorv::dense1D<unsigned> elements = ids_of(in.cavity);
  zorv::dense1D<std::uint64_t> boundary;
  for (const std::uint64_t c : in.codes) boundary.push_back(c);
  zorv::dense1D<double> q(in.qualities, 0.0);
  for (std::size_t i = 0; i < in.qualities; ++i) q[i] = 0.25 + 1e-3 * double(i);
  star_output out;
  out.ok = commit_star_T3(s, elements, boundary, in.node, q, pairing);
  out.elements.assign(elements.begin(), elements.end());
  out.boundary.assign(boundary.begin(), boundary.end());
  return out;
}

TEST(CommitStarPairing, DirectScansAndSideHashAgreeOnRandomStars) {
  constexpr unsigned GRID = 9;
  constexpr int SEQUENCES = 40;
  constexpr int STEPS = 60;
  mt19937_engine g;
  int accepted = 0, refused = 0;
  for (int sequence = 0; sequence < SEQUENCES; ++sequence) {
    mesh_store_T3 direct, hashed;
    build_grid(direct, GRID, GRID);
    build_grid(hashed, GRID, GRID);
    // Mostly small cavities, now and then one too large for the direct scans.
    for (int step = 0; step < STEPS; ++step) {
      SCOPED_TRACE(testing::Message() << "sequence " << sequence << ", step " << step);
      const double p[2] = {0.5, 0.5};
      const double metric[3] = {1.0, 0.0, 1.0};
      const std::uint32_t v = add_node_T3(direct, p, metric);
      ASSERT_EQ(add_node_T3(hashed, p, metric), v);
      const std::size_t size = step % 17 == 16 ? 80 : 9;
      const star_input in = random_star(direct, g, v, size);
      const star_output a = run_star(direct, in, star_pairing::automatic);
      const star_output b = run_star(hashed, in, star_pairing::hashed);
      ASSERT_EQ(a.ok, b.ok);
      EXPECT_EQ(a.elements, b.elements);
      EXPECT_EQ(a.boundary, b.boundary);
      ASSERT_TRUE(brindor_test::snapshot(direct) == brindor_test::snapshot(hashed));
      (a.ok ? accepted : refused) += 1;
      if (a.ok) {
        // An accepted star may leave enclosed nodes without element; the rest holds. The
        // stars are topological (every centre at one place), so their areas mean nothing.
        brindor_test::store_check_options o;
        o.node_elements_current = false;
        o.counter_clockwise = false;
        EXPECT_TRUE(brindor_test::check_store(direct, o).ok());
      }
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(accepted, SEQUENCES * STEPS / 5);
  EXPECT_GT(refused, SEQUENCES * STEPS / 5);
}

}  // namespace
