// The two mapping tables of the inner triangle mesher's codes, case by case on hand-made
// inner records, the lists and figures they carry over, and the list helpers of the
// all-quad pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/status_record.h"
#include "calvast/inner_mesher_bridge.h"
#include "felmora/triangle_mesher_records.h"

namespace {

using u32 = std::uint32_t;

// The inner texts are made up, so finding them in a result shows that they were copied from the
// inner record and not written by the mapping.
const char* const INNER_NAME = "INNER NAME";
const char* const INNER_MSG = "inner message\nFile = H:\\zorv\\sources\\felmora\\delaunay_t3, line = 891.\n";
const char* const IRREGULAR_NAME = "IRREGULAR BOUNDARY ERROR";
const char* const IRREGULAR_MSG = "Discretise more the contours.";

zorv::dense1D<unsigned> list(const std::vector<u32>& v) {
  zorv::dense1D<unsigned> l(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) l[i] = v[i];
  return l;
}
std::vector<u32> values(const zorv::dense1D<unsigned>& v) { return std::vector<u32>(v.begin(), v.end()); }

// An inner record with the given codes and texts and a few figures and lists.
void fill_inner(durmont::mesher::data_type& in, std::int32_t error, std::int32_t warning) {
  in.error_code = error;
  in.warning_code = warning;
  std::strcpy(in.error_name, INNER_NAME);
  std::strcpy(in.error_msg, INNER_MSG);
  // The all-quad merge compares this count with the one already in the caller's record, so a test
  // that is not about that comparison has to copy it there first.
  in.subdomains = 2;
  in.hard_nodes_in = 11;
  in.hard_edges_in = 12;
  in.area = 3.5;
  in.orientation = -1;
  in.box_min[0] = -1.0;
  in.box_min[1] = -2.0;
  in.box_max[0] = 4.0;
  in.box_max[1] = 5.0;
  in.discarded_nodes = list({4, 9});
  in.discarded_edges = list({1});
  in.bad_edges = list({2});
}

struct expected_status {
  std::int32_t error;
  std::int32_t warning;
  std::string name;
  std::string msg;
};

void expect_status(const brindor::mesher::data_type& r, const expected_status& e) {
  EXPECT_EQ(r.error_code, e.error);
  EXPECT_EQ(r.warning_code, e.warning);
  // The texts are compared as strings, by content up to the terminating zero; comparing the
  // character arrays directly would compare addresses.
  EXPECT_EQ(std::string(r.error_name), e.name);
  EXPECT_EQ(std::string(r.error_msg), e.msg);
}

const expected_status NOTHING{0, 0, "", ""};
// A code may be renumbered on its way to the caller, but the texts stay those of the inner record.
expected_status inner_error(std::int32_t code) { return {code, 0, INNER_NAME, INNER_MSG}; }
// The triangle mesher uses -108 for its background mesh error, while here it stands for the
// irregular boundary. This is why the ordinary pass moves the inner -108 to -110.
const expected_status IRREGULAR{-108, 0, IRREGULAR_NAME, IRREGULAR_MSG};

struct mapping_case {
  std::int32_t inner_error;
  std::int32_t inner_warning;
  expected_status ordinary;  // the record after merge_inner_status
  expected_status all_quad;  // after merge_inner_status_all_quad (same sub-domain count)
};

TEST(BridgeMapping, EveryInnerCodeCaseByCase) {
  // The all-quad column differs from the ordinary one in three ways: -104 to -106 become the
  // irregular boundary error, -101 and -102 become -200 with the inner texts kept, and -108 is
  // dropped. Codes outside the table, such as 5 or an inner -109, leave no trace in either column.
  // The last row shows the order of the steps: the ordinary pass records -110, which blocks the
  // warning, whereas the all-quad pass drops the error and so lets -13 through.
  const std::vector<mapping_case> cases = {
      {-200, 0, inner_error(-200), inner_error(-200)},
      {-199, 0, inner_error(-199), inner_error(-199)},
      {-108, 0, inner_error(-110), NOTHING},  // the triangle mesher's background mesh error
      {-107, 0, inner_error(-109), inner_error(-109)},
      {-106, 0, inner_error(-106), IRREGULAR},
      {-105, 0, inner_error(-105), IRREGULAR},
      {-104, 0, inner_error(-104), IRREGULAR},
      {-103, 0, inner_error(-103), inner_error(-103)},
      {-102, 0, inner_error(-102), inner_error(-200)},
      {-101, 0, inner_error(-101), inner_error(-200)},
      {-109, 0, NOTHING, NOTHING},
      {-110, 0, NOTHING, NOTHING},
      {5, 0, NOTHING, NOTHING},
      {0, 0, NOTHING, NOTHING},
      // Warnings pass only when no error stands.
      {0, -14, {0, -14, INNER_NAME, INNER_MSG}, {0, -14, INNER_NAME, INNER_MSG}},
      {0, -13, {0, -13, INNER_NAME, INNER_MSG}, {0, -13, INNER_NAME, INNER_MSG}},
      {0, -12, {0, -12, INNER_NAME, INNER_MSG}, {0, -12, INNER_NAME, INNER_MSG}},
      {0, -11, {0, -11, INNER_NAME, INNER_MSG}, {0, -11, INNER_NAME, INNER_MSG}},
      {0, -10, {0, -10, INNER_NAME, INNER_MSG}, {0, -10, INNER_NAME, INNER_MSG}},
      {0, -15, NOTHING, NOTHING},  // its own quality warning never reaches the caller
      {0, -9, NOTHING, NOTHING},
      {-104, -12, inner_error(-104), IRREGULAR},
      {-108, -13, inner_error(-110), {0, -13, INNER_NAME, INNER_MSG}},
  };
  for (const mapping_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "inner " << c.inner_error << " / " << c.inner_warning);
    durmont::mesher::data_type in;
    fill_inner(in, c.inner_error, c.inner_warning);
    // Each merge gets a fresh record of its own, because a code that is already recorded would
    // stop the second one from writing.
    brindor::mesher::data_type ordinary;
    brindor::merge_inner_status(in, ordinary);
    expect_status(ordinary, c.ordinary);

    brindor::mesher::data_type all_quad;
    // Without this line the counts would be 2 against 0, and the result would be the irregular
    // boundary error whatever the inner code.
    all_quad.subdomains = in.subdomains;
    // With no middle nodes the discarded and bad coarse edges of the inner record lead to no edge
    // of the caller, so only the codes and texts matter here.
    brindor::merge_inner_status_all_quad(in, list({}), all_quad);
    expect_status(all_quad, c.all_quad);
  }
}

TEST(BridgeMapping, AllQuadPassReportsAChangeInTheSubdomainCount) {
  // These three codes leave no error in the all-quad table, so the error that is expected can come
  // only from the differing counts. It also keeps the inner warning -12 out.
  for (std::int32_t inner : {0, -108, 7}) {
    SCOPED_TRACE(inner);
    durmont::mesher::data_type in;
    fill_inner(in, inner, -12);
    brindor::mesher::data_type r;
    r.subdomains = 3;  // the ordinary pass found 3, the coarse pass 2
    brindor::merge_inner_status_all_quad(in, list({}), r);
    expect_status(r, IRREGULAR);
  }
}

TEST(BridgeMapping, CodesAlreadyRecordedAreKept) {
  struct held {
    std::int32_t error, warning;
    const char* name;
    const char* msg;
  };
  // One record already holds an error and the other only a warning. Each meets an inner record
  // with both a code and a warning, and then one with the warning alone.
  for (const held& h : {held{-109, 0, "DEGENERATED ELEMENT", "x"}, held{0, -15, "SHAPE QUALITY WARNING", "y"}}) {
    for (std::int32_t inner_error : {-104, 0}) {
      SCOPED_TRACE(testing::Message() << h.error << " " << h.warning << " inner " << inner_error);
      durmont::mesher::data_type in;
      fill_inner(in, inner_error, -12);
      for (bool all_quad : {false, true}) {
        brindor::mesher::data_type r;
        r.error_code = h.error;
        r.warning_code = h.warning;
        std::strcpy(r.error_name, h.name);
        std::strcpy(r.error_msg, h.msg);
        // Equal counts keep the sub-domain comparison from adding an error of its own.
        r.subdomains = in.subdomains;
        if (all_quad)
          brindor::merge_inner_status_all_quad(in, list({}), r);
        else
          brindor::merge_inner_status(in, r);
        // An inner error gets in only where no error stands; a warning already held does not stop
        // it. A held error stops everything, and a held warning of -15 is not replaced by the
        // inner -12.
        const bool error_taken = h.error == 0 && inner_error != 0;
        if (error_taken) {
          // The two passes record different codes for the same inner -104, which stays -104 in the
          // ordinary pass and becomes -108 in the all-quad pass, so only the common range is
          // tested.
          EXPECT_LT(r.error_code, -100);
          EXPECT_EQ(r.warning_code, h.warning);  // kept; the texts are the error's
        } else {
          expect_status(r, {h.error, h.warning, h.name, h.msg});
        }
      }
    }
  }
}

TEST(BridgeMapping, OrdinaryPassTakesDeepCopiesOfTheListsAndTheFigures) {
  durmont::mesher::data_type in;
  // The inner run ends with an error here, and its lists and figures are taken all the same, which
  // lets a caller see the edges behind a failure.
  fill_inner(in, -104, 0);
  brindor::mesher::data_type r;
  // The stale 8 must disappear: the ordinary pass replaces the lists, whereas the all-quad pass
  // adds to the two edge lists.
  r.discarded_edges = list({8});
  brindor::merge_inner_status(in, r);
  EXPECT_EQ(values(r.discarded_nodes), (std::vector<u32>{4, 9}));
  EXPECT_EQ(values(r.discarded_edges), (std::vector<u32>{1}));
  EXPECT_EQ(values(r.bad_edges), (std::vector<u32>{2}));
  EXPECT_FALSE(r.discarded_nodes.reserved_overlaps(in.discarded_nodes));
  EXPECT_FALSE(r.discarded_edges.reserved_overlaps(in.discarded_edges));
  EXPECT_FALSE(r.bad_edges.reserved_overlaps(in.bad_edges));
  EXPECT_EQ(r.hard_nodes_in, 11u);
  EXPECT_EQ(r.hard_edges_in, 12u);
  EXPECT_EQ(r.area, 3.5);
  EXPECT_EQ(r.subdomains, 2u);
  EXPECT_EQ(r.orientation, -1);
  EXPECT_EQ(r.box_min[0], -1.0);
  EXPECT_EQ(r.box_min[1], -2.0);
  EXPECT_EQ(r.box_max[0], 4.0);
  EXPECT_EQ(r.box_max[1], 5.0);
}

// The caller's boundary: a ring of 6 edges (j, j + 1); coarse edge k joins nodes 2k and
// 2k + 2 through the middle node 2k + 1.
zorv::dense2D<unsigned> ring6() {
  zorv::dense2D<unsigned> b(2, 6);
  for (u32 j = 0; j < 6; ++j) {
    b(0, j) = j;
    // The modulo closes the ring, so edge 5 joins node 5 to node 0.
    b(1, j) = (j + 1) % 6;
  }
  return b;
}

TEST(BridgeMapping, AllQuadPassAppendsTheCallersEdgesOfTheCoarseOnes) {
  durmont::mesher::data_type in;
  fill_inner(in, 0, 0);
  in.discarded_edges = list({1});  // coarse edge 1: middle node 3, edges 2 and 3
  in.bad_edges = list({2, 0});     // middle nodes 5 and 1: edges 0, 1, 4, 5
  brindor::mesher::data_type r;
  r.subdomains = in.subdomains;
  r.connectB = ring6();
  r.discarded_edges = list({9});  // from the ordinary pass
  r.bad_edges = list({});
  r.discarded_nodes = list({1, 2, 3});
  brindor::merge_inner_status_all_quad(in, list({1, 3, 5}), r);
  EXPECT_EQ(values(r.discarded_edges), (std::vector<u32>{9, 2, 3}));
  // The inner list names coarse edge 2 before 0, but the result follows the column order of the
  // caller's boundary.
  EXPECT_EQ(values(r.bad_edges), (std::vector<u32>{0, 1, 4, 5}));
  EXPECT_EQ(values(r.discarded_nodes), (std::vector<u32>{4, 9}));  // replaced by a copy of the inner list
  EXPECT_EQ(r.area, 0.0);                                         // the figures are not taken
}

TEST(BridgeMapping, RemapBoundaryIds) {
  const zorv::dense2D<unsigned> b = ring6();
  const zorv::dense1D<unsigned> middle = list({1, 3, 5});
  zorv::dense1D<unsigned> out = list({7});
  brindor::remap_boundary_ids(list({}), middle, b, out);
  EXPECT_EQ(values(out), (std::vector<u32>{7}));
  brindor::remap_boundary_ids(list({2, 2, 9}), middle, b, out);  // repeated and unknown indices
  // Coarse edge 2 has middle node 5, which belongs to edges 4 (4-5) and 5 (5-0). Naming it twice
  // adds them once, and index 9 lies beyond the 3 middle nodes and is passed over. The 7 already
  // in the list stays in front.
  EXPECT_EQ(values(out), (std::vector<u32>{7, 4, 5}));
}

TEST(BridgeMapping, SortedDifference) {
  struct diff_case {
    std::vector<u32> B, A, result;
  };
  // The result is A without the members of B, in rising order and without repeats: taking 5 from
  // 7, 3, 7, 5 leaves 3, 7. An empty B still sorts A and removes its repeats.
  for (const diff_case& c : {diff_case{{5}, {7, 3, 7, 5}, {3, 7}}, diff_case{{}, {4, 1, 4}, {1, 4}},
                             diff_case{{1, 2, 3}, {}, {}}, diff_case{{9, 0, 4}, {4, 0, 9}, {}},
                             diff_case{{2, 2}, {3, 2, 1}, {1, 3}}}) {
    zorv::dense1D<unsigned> A = list(c.A);
    // Assigning the list shares its storage. The difference must therefore be built in new
    // storage, or this second holder would see its values change.
    const zorv::dense1D<unsigned> held = A;  // another holder of A's storage
    brindor::sorted_difference(list(c.B), A);
    EXPECT_EQ(values(A), c.result);
    EXPECT_EQ(values(held), c.A);  // never written through
  }
}

TEST(BridgeMapping, CoarsePassLimits) {
  EXPECT_EQ(brindor::all_quad_nodes_limit(40, 1000), 233u);
  EXPECT_EQ(brindor::all_quad_nodes_limit(40, brindor::mesher::settings_type::NO_NODES_LIMIT),
            brindor::mesher::settings_type::NO_NODES_LIMIT);
  EXPECT_EQ(brindor::all_quad_nodes_limit(0, 0), 0u);
  // The result for 2^40 edges does not fit 32 bits and is held one below the marker, because a
  // limit equal to the marker would be read as no limit at all.
  EXPECT_EQ(brindor::all_quad_nodes_limit(std::uint64_t(1) << 40, 10), brindor::mesher::settings_type::NO_NODES_LIMIT - 1);
  // The value 1.25 equals 1.5 * 1.5 - 1, and a gradation of 0 stays 0.
  EXPECT_DOUBLE_EQ(brindor::all_quad_gradation(0.5), 1.25);
  EXPECT_EQ(brindor::all_quad_gradation(0.0), 0.0);
}

}  // namespace
