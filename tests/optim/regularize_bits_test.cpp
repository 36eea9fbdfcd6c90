// Bitwise pins of the quad regularisation: the results of a few fixed runs (mode 0
// quad-dominant on the bundled disk and L-shape, mode 1 on a jittered grid, a store
// regularised in an anisotropic metric field, one smoothing pass and one element move per
// element) are hashed and compared with recorded values, so that a change meant only to
// make the optimiser faster cannot move a single bit of what it produces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "brindor/mesher.h"
#include "optim/optimizer_Q4.h"
#include "optim/regularize.h"
#include "quad_test_meshes.h"

namespace {

using brindor::mesher;
using quad_test::u32;

// FNV-1a over raw bytes.
struct hasher {
  std::uint64_t h = 1469598103934665603ull;
  // The hash continues from h on each call, so the order of calls counts as much as the bytes. It
  // sees representations, not values: 0.0 and -0.0 compare equal as doubles but hash differently.
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  // The entry count goes in before the entries, which keeps the borders between successive
  // matrices in the hash: moving a value from the end of one to the start of the next changes the
  // result. An empty matrix adds just its zero count, and its data pointer is not read.
  template <class M>
  void matrix(const M& m) {
    const std::uint64_t n = m.size();
    bytes(&n, sizeof n);
    if (n) bytes(m.data(), n * sizeof(*m.data()));
  }
};

// Whole matrices are hashed without asking which slots are free, so content left in an unused slot
// counts too. The order of these calls is part of each recorded value; adding, dropping or
// swapping one changes the recorded value of every store case.
std::uint64_t hash_of(const brindor::Delaunay_Q4& s) {
  hasher h;
  h.matrix(s.pos.matrix);
  h.matrix(s.metrics);
  h.matrix(s.qualities);
  h.matrix(s.connectivity.matrix);
  h.matrix(s.neighbors.matrix);
  return h.h;
}

std::uint64_t hash_of(const mesher::data_type& d) {
  hasher h;
  h.matrix(d.pos);
  h.matrix(d.connectM);
  h.matrix(d.colors);
  h.matrix(d.neighbors);
  h.matrix(d.shape_qualities);
  h.bytes(&d.Qmin, sizeof d.Qmin);
  h.bytes(&d.nefs_Q4, sizeof d.nefs_Q4);
  h.bytes(&d.nefs_T3, sizeof d.nefs_T3);
  return h.h;
}

// The root is what precedes the last "/tests/" in this source's path: "/a/tests/optim/x.cpp" leads
// to "/a/examples/data/". A path with no such part, for instance one starting directly with
// "tests/", falls back to "." and then depends on the working directory.
std::string example_path(const char* file) {
  std::string here = __FILE__;
  const std::size_t cut = here.rfind("/tests/");
  const std::string root = cut == std::string::npos ? std::string(".") : here.substr(0, cut);
  return root + "/examples/data/" + file;
}

// An m11 of zero means no uniform metric is set and the mesher keeps its default. The expectations
// do not stop the function, so a failed load or run still returns a hash, but it is reported under
// the file name beside the mismatch.
std::uint64_t mode0_quad_dominant(const char* file, double m11, double m12, double m22) {
  mesher::data_type d;
  EXPECT_EQ(d.load(example_path(file).c_str()), 0) << file;
  mesher m;
  m.settings.all_quad_flag = false;
  if (m11 > 0.0) m.settings.uniform_metric = {m11, m12, m22};
  m.run(d);
  EXPECT_EQ(d.error_code, 0) << file;
  EXPECT_GT(d.nefs_Q4, 0u) << file;
  return hash_of(d);
}

// A mode-1 record: an n x n jittered grid, every third cell cut into two triangles.
std::uint64_t mode1_jittered(unsigned n, std::uint32_t level) {
  brindor::mt19937_engine rng;
  // Maps the integer range linearly onto [-1, 1]: an output of 0 gives -1 and 4294967295 gives 1.
  const auto unit = [&rng] { return double(rng()) / 4294967295.0 * 2.0 - 1.0; };
  mesher::data_type d;
  d.pos = zorv::dense2D<double>(2, (n + 1) * (n + 1));
  const auto id = [n](unsigned i, unsigned j) { return j * (n + 1) + i; };
  for (unsigned j = 0; j <= n; ++j)
    for (unsigned i = 0; i <= n; ++i) {
      // Boundary nodes draw no random number, because the conditional skips unit() for them. Each
      // interior node draws first for x and then for y, row by row; changing that order or drawing
      // for a boundary node shifts all later positions and with them the pin.
      const bool interior = i > 0 && j > 0 && i < n && j < n;
      d.pos(0, id(i, j)) = i + (interior ? 0.3 * unit() : 0.0);
      d.pos(1, id(i, j)) = j + (interior ? 0.3 * unit() : 0.0);
    }
  std::vector<std::array<u32, 4>> cols;
  for (unsigned j = 0; j < n; ++j)
    for (unsigned i = 0; i < n; ++i) {
      const u32 a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), e = id(i, j + 1);
      // The cut cells shift by one column per row: i = 0, 3, 6 in row 0, then i = 1, 4, 7 in row
      // 1, since 1 + 2 = 3. Both triangles share the diagonal a-c and keep the turning direction
      // of the quadrangle.
      if ((i + 2 * j) % 3 == 0) {
        cols.push_back({a, b, c, quad_test::NONE});
        cols.push_back({a, c, e, quad_test::NONE});
      } else {
        cols.push_back({a, b, c, e});
      }
    }
  d.connectM = zorv::dense2D<u32>(4, cols.size());
  for (std::size_t e = 0; e < cols.size(); ++e)
    for (unsigned r = 0; r < 4; ++r) d.connectM(r, e) = cols[e][r];
  mesher m;
  m.settings.mode = 1;
  m.settings.optim_level = level;
  m.run(d);
  EXPECT_EQ(d.error_code, 0);
  return hash_of(d);
}

// A jittered mixed grid whose metric is anisotropic and varies across it.
void anisotropic_grid(brindor::Delaunay_Q4& s) {
  quad_test::fill(s, {14, 12, 0.3, quad_test::cells::mixed, true});
  for (std::size_t n = 0; n < s.node_slots(); ++n) {
    const double x = s.pos.matrix(0, n), y = s.pos.matrix(1, n);
    // The size along x grows from 0.6 at x = 0 (first entry 2.78) to 1.64 at x = 13 (0.37). The
    // off-diagonal entry stays within 0.15, so the determinant remains positive and every node has
    // a valid metric.
    const double h = 0.6 + 0.08 * x;
    s.metrics(0, n) = 1.0 / (h * h);
    s.metrics(1, n) = 0.15 * std::sin(0.4 * y);
    s.metrics(2, n) = 1.0 + 0.05 * y;
  }
  // The fill computed its qualities before the metrics were replaced; without this refresh the
  // optimiser would start from stale stored values.
  brindor::update_element_qualities_Q4(s, false);
}

std::uint64_t regularized_anisotropic(std::uint32_t level) {
  brindor::Delaunay_Q4 s;
  anisotropic_grid(s);
  brindor::regularize_Q4(s, level, false, false, false, s.settings.shape_quality_weight, s.settings.quad_weight,
                         zorv::Ptr<brindor::task_Q4>());
  return hash_of(s);
}

std::uint64_t one_smoothing_pass(bool anisotropic) {
  brindor::Delaunay_Q4 s;
  if (anisotropic)
    anisotropic_grid(s);
  else
    quad_test::fill(s, {16, 15, 0.35, quad_test::cells::mixed, true});
  brindor::optimizer_Q4 opt(s, zorv::Ptr<brindor::task_Q4>(), true, false, true, false);
  // The pass is called directly, outside a full run, so the weight of the measurer and the locks
  // have to be set here first.
  opt.measurer.w = s.settings.shape_quality_weight;
  brindor::setup_locks_Q4(opt);
  zorv::dense1D<unsigned> elements, nodes;
  (void)brindor::smoothing_pass_Q4(opt, s.element_slots(), opt.measurer.w, elements, nodes);
  return hash_of(s);
}

std::uint64_t one_move_per_element(bool anisotropic) {
  brindor::Delaunay_Q4 s;
  if (anisotropic)
    anisotropic_grid(s);
  else
    quad_test::fill(s, {16, 15, 0.35, quad_test::cells::mixed, true});
  brindor::optimizer_Q4 opt(s, zorv::Ptr<brindor::task_Q4>(), true, false, true, false);
  brindor::setup_locks_Q4(opt);
  // Elements are visited in ascending order and each move works on the positions left by the
  // earlier ones, so the order is part of the pinned result.
  for (std::uint32_t e = 0; e < s.element_slots(); ++e)
    (void)opt.mover.move_element(e, s.settings.shape_quality_weight, opt.locked_nodes);
  return hash_of(s);
}

// The run is a plain function pointer, which accepts only lambdas without captures; that is why
// each case writes its arguments inside its own lambda.
struct pinned {
  const char* name;
  std::uint64_t (*run)();
  std::uint64_t expected;
};

TEST(RegularizationBits, RunsGiveTheRecordedBits) {
  const pinned cases[] = {
      {"mode 0 disk", [] { return mode0_quad_dominant("disk_64.txt", 0.0, 0.0, 0.0); }, 0xa9a2a3b9604e0cd6ull},
      {"mode 0 L-shape uniform", [] { return mode0_quad_dominant("l_shape.txt", 100.0, 0.0, 100.0); }, 0x20f4ae5df3c670cbull},
      {"mode 0 L-shape anisotropic", [] { return mode0_quad_dominant("l_shape.txt", 400.0, 60.0, 36.0); }, 0x6937463951efaa85ull},
      {"mode 1 jittered grid", [] { return mode1_jittered(14, 3); }, 0x45e5dccae9d3948eull},
      {"mode 1 jittered grid level 6", [] { return mode1_jittered(12, 6); }, 0x40441372b3127cb4ull},
      {"anisotropic store level 3", [] { return regularized_anisotropic(3); }, 0xd6e5ec69a942a7b9ull},
      {"smoothing pass", [] { return one_smoothing_pass(false); }, 0xb684c33b9a0e5111ull},
      {"smoothing pass anisotropic", [] { return one_smoothing_pass(true); }, 0x742e0490656294adull},
      {"element moves", [] { return one_move_per_element(false); }, 0x594d8f3ff1dbad15ull},
      {"element moves anisotropic", [] { return one_move_per_element(true); }, 0x418f6af038172013ull},
  };
  for (const pinned& c : cases) {
    const std::uint64_t h = c.run();
    // On a mismatch the new hash is printed in hexadecimal, the notation of the table, next to the
    // name of the case.
    EXPECT_EQ(h, c.expected) << c.name << ": 0x" << std::hex << h;
  }
}

}  // namespace
