// The triangle-to-quad converter: the gain of a merge against the formulas worked by hand,
// the pairing pass's order (decreasing gain, ties by key0), the greedy pass and its queue,
// candidate generation and ordering, stale candidates, and the invariants after a pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "convert/converter_types.h"
#include "convert/quad_dominant_driver.h"
#include "convert/tria_to_quad_converter.h"
#include "mesh/hard_entity_marker.h"
#include "pexum/vector_num.h"
#include "convert/converter_meshes.h"

namespace {

using namespace brindor;
using namespace converter_test;

constexpr std::uint64_t U = triad::UNUSED_KEY;

// The conversion drivers' settings on a count-bonus converter.
void driver_settings(converter_tq& c) {
  c.min_new_quality = 0.01;
  c.old_quality_factor = 0.5;
  c.gain_threshold = 1.01;
  c.pairs_only = 1;
  c.skip_quads = 1;
  c.node_inserting = c.node_removing = c.edge_swapping = 0;
}

// The count-bonus converter of the conversion driver for a quad weight and blend exponent.
struct tq_setup {
  bonus_tq bonus;
  measurer_Q4 measurer;
  converter_tq converter;
  tq_setup(Delaunay_Q4& engine, double quad_weight, double w)
      : measurer(engine), converter(engine, measurer, bonus) {
    set_quad_weight_bonus(bonus, quad_weight);
    measurer.w = w;
    driver_settings(converter);
  }
};

// The product-bonus converter with every factor neutral.
struct prod3_setup {
  bonus_tq tq;
  topo_qualities_Q4 mgr;
  bonus_topo_Q4 topo{mgr};
  bonus_constraint_rate_Q4 rate;
  bonus_prod3_Q4 bonus{tq, topo, rate};
  measurer_Q4 measurer;
  converter_prod3 converter;
  explicit prod3_setup(Delaunay_Q4& engine) : rate(engine), measurer(engine), converter(engine, measurer, bonus) {}
};

// Unit square 0 (0,0), 1 (1,0), 2 (1,1), 3 (0,1) as the triangles (0,1,2) and (0,2,3).
void unit_square(Delaunay_Q4& engine) {
  fill_engine(engine, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 1, 2}, {0, 2, 3}}, UNIT_METRIC);
}

// The gain by hand: q of a right isosceles triangle sqrt 3 / (sqrt 2 + 1), the square 1;
// s_old = fold(sqrt 2) = 1/sqrt 2, s_new = 1; blend s (q/s)^w; merge bonus w_q / (1 - w_q).
double hand_gain(double quad_weight, double w) {
  const double q_old = std::sqrt(3.0) / (std::sqrt(2.0) + 1.0);
  const double s_old = 1.0 / std::sqrt(2.0);
  const double b_old = w >= 1.0 ? q_old : s_old * std::pow(q_old / s_old, w);
  const double b_new = 1.0;
  return quad_weight / (1.0 - quad_weight) * b_new / b_old;
}

TEST(Converter, MergeOfAUnitSquareHasTheGainWorkedByHand) {
  struct c {
    double quad_weight, w;
  };
  for (const c& k : {c{0.7, 0.6}, c{0.7, 1.0}, c{0.5, 0.3}, c{0.99, 0.6}}) {
    Delaunay_Q4 engine;
    unit_square(engine);
    tq_setup s(engine, k.quad_weight, k.w);
    // Triangle 0's side 1 (opposite node 1) is the diagonal 2-0.
    triad t{0, 0, {1, U, U}};
    const double gain = s.converter.evaluate_merge_trias(t);
    EXPECT_NEAR(gain, hand_gain(k.quad_weight, k.w), 1e-12) << k.quad_weight << " " << k.w;
    EXPECT_EQ(s.converter.new_elements.cols(), 1u);
    EXPECT_EQ(s.converter.old_elements.cols(), 2u);

    op_counts counts{};
    const double best = s.converter.convert_with_bonus_tq(counts);
    EXPECT_EQ(best, double(float(gain)));
    EXPECT_EQ(counts[0], 1u);
    // The quadrangle (A, B, C, D) = (1, 2, 3, 0) takes slot 0; slot 1 is free.
    const unsigned* q = engine.element_nodes(0);
    EXPECT_EQ(std::vector<unsigned>(q, q + 4), (std::vector<unsigned>{1, 2, 3, 0}));
    EXPECT_EQ(engine.colors[1], store_ids::FREE_SLOT);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(engine.neighbors.matrix(i, 0), NONE);
    for (unsigned v = 0; v < 4; ++v) EXPECT_EQ(engine.node_element[v], 0u);
    EXPECT_EQ(s.converter.pairs_only, 1u);
    EXPECT_TRUE(s.converter.stamps.empty());
    check_engine(engine, 1.0, "unit square");
  }
}

TEST(Converter, AHardDiagonalOrAZeroQuadWeightMergesNothing) {
  {
    Delaunay_Q4 engine;
    unit_square(engine);
    mark_edge(engine.hard_marks, 2, 0, false);
    tq_setup s(engine, 0.7, 0.6);
    const auto before = brindor_test::snapshot(engine);
    op_counts counts{};
    EXPECT_EQ(s.converter.convert_with_bonus_tq(counts), 0.0);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_TRUE(brindor_test::snapshot(engine) == before);
    zorv::dense1D<triad> list;
    s.converter.generate_around_tria(0, true, list);
    EXPECT_TRUE(list.empty());
  }
  {
    Delaunay_Q4 engine;
    unit_square(engine);
    engine.settings.quad_weight = 0.0;
    mesher::data_type data;
    engine.task = task_Q4::make_root(engine.settings, zorv::progress_bar::make(1, 0.0, 1.0), data);
    const auto before = brindor_test::snapshot(engine);
    std::uint64_t quads = 7;
    convert_quad_dominant(engine, false, false, quads, engine.task);
    EXPECT_EQ(quads, 0u);
    EXPECT_TRUE(brindor_test::snapshot(engine) == before);
  }
}

// The threshold is strict, the floor is not; the pairing pass puts pairs_only back.
TEST(Converter, ThresholdAndFloorEdgesAndThePairsOnlyFlag) {
  Delaunay_Q4 engine;
  unit_square(engine);
  tq_setup s(engine, 0.7, 0.6);
  triad t{0, 0, {1, U, U}};
  const double gain = s.converter.evaluate_merge_trias(t);
  // The floor equal to the new quadrangle's quality: accepted.
  const double q_new = shape_quality_aniso_Q4(s.measurer.shape, engine.pos.matrix, engine.metrics,
                                              s.converter.new_elements.col(0));
  s.converter.old_quality_factor = 0.0;
  s.converter.min_new_quality = q_new;
  EXPECT_EQ(s.converter.evaluate_merge_trias(t), gain);
  s.converter.min_new_quality = std::nextafter(q_new, 2.0);
  EXPECT_EQ(s.converter.evaluate_merge_trias(t), 0.0);
  s.converter.min_new_quality = 0.01;
  // A gain equal to the threshold is not queued.
  s.converter.gain_threshold = gain;
  s.converter.pairs_only = 0;
  op_counts counts{};
  EXPECT_EQ(s.converter.convert_with_bonus_tq(counts), 0.0);
  EXPECT_EQ(counts[0], 0u);
  EXPECT_EQ(s.converter.pairs_only, 0u);
  s.converter.gain_threshold = std::nextafter(gain, 0.0);
  EXPECT_GT(s.converter.convert_with_bonus_tq(counts), 1.0);
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(s.converter.pairs_only, 0u);
}

// Triangle B = (0, 1, 2) between A across its side 2-0 and C across its side 1-2, laid out
// as mirror images: the merges A+B and B+C have equal gains.
struct strip {
  std::vector<point> pts{{0, 0}, {2, 0}, {1, 1}, {0, 1}, {2, 1}};
  std::vector<tri> trias;
};

TEST(Converter, EqualGainsBreakByKey0AndOnlyOneOfTwoCompetingMergesIsMade) {
  struct c {
    tri B;               // node order of the middle triangle (slot 0)
    std::uint64_t winner_key;
    unsigned partner;    // the triangle merged with B
  };
  // B = (0,1,2): side 0 (1-2) faces C (slot 2), side 1 (2-0) faces A (slot 1).
  // B = (1,2,0): side 0 (2-0) faces A, side 2 (1-2) faces C.
  for (const c& k : {c{{0, 1, 2}, 0, 2}, c{{1, 2, 0}, 0, 1}}) {
    Delaunay_Q4 engine;
    fill_engine(engine, strip().pts, {k.B, {0, 2, 3}, {1, 4, 2}}, UNIT_METRIC);
    tq_setup s(engine, 0.7, 0.6);
    zorv::dense1D<triad> list;
    s.converter.generate_around_tria(0, false, list);
    ASSERT_EQ(list.size(), 2u);
    triad t0 = list[0], t1 = list[1];
    const double g0 = s.converter.evaluate_merge_trias(t0), g1 = s.converter.evaluate_merge_trias(t1);
    ASSERT_GT(g0, 1.01);
    ASSERT_EQ(float(g0), float(g1));
    op_counts counts{};
    s.converter.convert_with_bonus_tq(counts);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(engine.colors[k.partner], store_ids::FREE_SLOT);
    EXPECT_NE(engine.element_nodes(0)[3], NONE);
    EXPECT_EQ(engine.element_nodes(3 - k.partner)[3], NONE);
    check_engine(engine, 2.0, "strip");
  }
  // Move A's apex: the two merges differ, and only the better one is made.
  for (const point apex : {point{-0.3, 1.2}, point{0.4, 1.3}}) {
    strip st;
    st.pts[3] = apex;
    Delaunay_Q4 engine;
    fill_engine(engine, st.pts, {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}}, UNIT_METRIC);
    tq_setup s(engine, 0.7, 1.0);
    triad with_c{0, 0, {0, U, U}}, with_a{0, 0, {1, U, U}};
    const double gc = s.converter.evaluate_merge_trias(with_c), ga = s.converter.evaluate_merge_trias(with_a);
    ASSERT_NE(float(gc), float(ga));
    ASSERT_GT(std::max(gc, ga), 1.01);
    op_counts counts{};
    s.converter.convert_with_bonus_tq(counts);
    EXPECT_EQ(counts[0], 1u);
    const std::uint32_t merged = ga > gc ? 1 : 2, kept = 3 - merged;
    EXPECT_EQ(engine.colors[merged], store_ids::FREE_SLOT) << apex.x;
    EXPECT_EQ(engine.element_nodes(kept)[3], NONE) << apex.x;
    check_engine(engine, -1.0, "strip");
  }
}

// Equal gains leave the heap in the order its moves give: pushes a, b, c, d of one gain
// pop as a, c, b, d; a larger gain always comes first.
TEST(CandidateQueue, TiesFollowThePushAndPopMoves) {
  candidate_queue q;
  const auto t = [](std::uint64_t k) { return triad{0, 0, {k, U, U}}; };
  for (std::uint64_t k : {1, 2, 3, 4}) q.push(2.0f, t(k));
  std::vector<std::uint64_t> order;
  while (!q.empty()) order.push_back(q.pop().candidate.keys[0]);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 3, 2, 4}));

  const float gains[] = {1.5f, 3.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f};
  for (std::uint64_t k = 0; k < 7; ++k) q.push(gains[k], t(k));
  std::vector<float> popped;
  order.clear();
  while (!q.empty()) {
    const scored_candidate s = q.pop();
    popped.push_back(s.gain);
    order.push_back(s.candidate.keys[0]);
  }
  EXPECT_TRUE(std::is_sorted(popped.rbegin(), popped.rend()));
  // The three entries of gain 3 (pushed as 1, 3, 6) and the two of gain 2 (2, 5), in the
  // order the moves give (traced by hand): 1, 6, 3, then 5 before 2.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 6, 3, 5, 2, 0, 4}));
}

TEST(Converter, GenerationAndOrderingOfPairCandidates) {
  Delaunay_Q4 engine;
  unit_square(engine);
  prod3_setup s(engine);
  zorv::dense1D<triad> list;
  s.converter.generate_around_tria(0, false, list);
  s.converter.generate_around_tria(1, false, list);
  ASSERT_EQ(list.size(), 1u);  // from the smaller slot only
  EXPECT_EQ(list[0].keys[0], 1u);
  list.clear();
  s.converter.generate_around_tria(0, true, list);
  s.converter.generate_around_tria(1, true, list);
  // Node balls of the boundary corners are open, so only the two pair candidates.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(s.converter.compare_candidates(list[0], list[1]), 0);
  s.converter.sort_unique_candidates(list);
  EXPECT_EQ(list.size(), 1u);

  // Kinds first, then the unordered slot pair; other kinds by key0.
  const triad merge{0, 0, {1, U, U}}, node{1, 0, {7, U, U}}, node2{1, 0, {9, U, U}};
  EXPECT_LT(s.converter.compare_candidates(merge, node), 0);
  EXPECT_LT(s.converter.compare_candidates(node, node2), 0);
  EXPECT_GT(s.converter.compare_candidates(node2, node), 0);
  EXPECT_EQ(s.converter.compare_candidates(triad{25, 0, {1, U, U}}, triad{25, 0, {5, U, U}}), 0);

  // With pairs_only a quadrangle yields nothing; merged, the quadrangle's sides are class 0
  // (no neighbour).
  op_counts counts{};
  s.converter.convert_with_bonus_prod3(counts);
  EXPECT_EQ(counts[0], 1u);
  unsigned cls[4], nq = 9, nt = 9;
  s.converter.classify_sides(0, cls, nq, nt);
  EXPECT_EQ(nq + nt, 0u);
  s.converter.pairs_only = 1;
  list.clear();
  s.converter.generate_around_quad(0, true, list);
  EXPECT_TRUE(list.empty());
}

// A node inside four triangles gives kind 2 from each of them; a dead neighbour is class 0.
TEST(Converter, NodeBallCandidatesAndDeadNeighbours) {
  Delaunay_Q4 engine;
  fill_engine(engine, {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}},
              UNIT_METRIC);
  prod3_setup s(engine);
  s.converter.edge_swapping = 0;
  zorv::dense1D<triad> list;
  for (std::uint32_t e = 0; e < 4; ++e) s.converter.generate_around_tria(e, false, list);
  ASSERT_EQ(list.size(), 4u);
  for (const triad& t : list) {
    EXPECT_EQ(t.kind, kind_of(op_tag::remove_node4));
    EXPECT_EQ(t.keys[0], 4u);
  }
  s.converter.sort_unique_candidates(list);
  EXPECT_EQ(list.size(), 1u);
  // The four right triangles become the square: a gain above 1.
  triad t = list[0];
  EXPECT_GT(s.converter.evaluate_kind(t), 1.0);

  remove_element_Q4(engine, 1);  // its neighbours still name slot 1
  unsigned cls[4], nq = 0, nt = 0;
  s.converter.classify_sides(0, cls, nq, nt);
  EXPECT_EQ(nt, 1u);  // only triangle 3 across; the removed slot is class 0
  for (unsigned i = 0; i < 3; ++i) {
    if (engine.neighbors.matrix(i, 0) == 1u) {
      EXPECT_EQ(cls[i], 0u);
    }
  }
}

TEST(Converter, GreedyPassQueuesAppliesAndStopsAtMaxOps) {
  for (const std::uint64_t max_ops : {std::uint64_t(0), std::uint64_t(1), converter_defaults::MAX_OPS}) {
    Delaunay_Q4 engine;
    fill_jittered_grid(engine, 6, 5, 0.2, 3);
    prod3_setup s(engine);
    s.measurer.w = 0.6;
    s.converter.max_ops = max_ops;
    const std::size_t trias = count_live(engine).triangles;
    op_counts counts{};
    const double best = s.converter.convert_with_bonus_prod3(counts);
    const live_counts after = count_live(engine);
    EXPECT_EQ(after.triangles + 2 * after.quadrangles, trias);
    EXPECT_EQ(counts[0], after.quadrangles);
    if (max_ops == 0) {
      EXPECT_EQ(best, 0.0);
      EXPECT_EQ(after.quadrangles, 0u);
    } else {
      EXPECT_GT(best, 1.01);
      EXPECT_LE(after.quadrangles, max_ops);
      EXPECT_GT(after.quadrangles, 0u);
    }
    check_engine(engine, 20.0, "greedy pass");
  }
}

// A non-finite gain (here from node ratios of zero in the old patch) is never queued.
TEST(Converter, NonFiniteGainsAreNeverQueued) {
  Delaunay_Q4 engine;
  unit_square(engine);
  prod3_setup s(engine);
  ASSERT_TRUE(s.mgr.records.resize(4, topo_quality{FRESH_AVAILABLE_ANGLE, 0.0f, 0.0f}));
  s.topo.e_mean = 1.0;
  triad t{0, 0, {1, U, U}};
  EXPECT_FALSE(std::isfinite(s.converter.evaluate_merge_trias(t)));
  op_counts counts{};
  EXPECT_EQ(s.converter.convert_with_bonus_prod3(counts), 0.0);
  EXPECT_EQ(counts[0], 0u);
  EXPECT_EQ(count_live(engine).quadrangles, 0u);

  // With the manager emptied the bonus is neutral: the finite gain is queued.
  candidate_queue q;
  zorv::dense1D<triad> list;
  list.push_back(t);
  s.mgr.records.clear();
  s.converter.gain_threshold = 1.01;
  s.converter.evaluate_candidates(list, q);
  EXPECT_EQ(q.size(), 1u);
}

// A stale candidate fails and changes nothing; applying it again after the first one
// succeeded counts nothing more.
TEST(Converter, StaleCandidatesAreDropped) {
  Delaunay_Q4 engine;
  fill_engine(engine, strip().pts, {{0, 1, 2}, {0, 2, 3}, {1, 4, 2}}, UNIT_METRIC);
  prod3_setup s(engine);
  ASSERT_TRUE(s.converter.stamps.resize(engine.element_slots(), 0u));
  zorv::dense1D<unsigned> removed, created;
  triad first{0, 0, {0, U, U}}, second{0, 0, {1, U, U}};
  ASSERT_TRUE(s.converter.apply_candidate(first, removed, created));
  EXPECT_EQ(s.converter.stamp, 1u);
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(created.size(), 1u);
  const auto before = brindor_test::snapshot(engine);
  EXPECT_FALSE(s.converter.apply_candidate(second, removed, created));
  EXPECT_EQ(s.converter.stamp, 1u);
  EXPECT_TRUE(brindor_test::snapshot(engine) == before);
  // A locked triangle evaluates to 0.
  bit_vector locked;
  ASSERT_TRUE(locked.resize(engine.element_slots()));
  locked.set(1);
  s.converter.locked_elements = &locked;
  EXPECT_EQ(s.converter.evaluate_merge_trias(second), 0.0);
  zorv::dense1D<triad> list;
  s.converter.generate_around_tria(1, true, list);
  EXPECT_TRUE(list.empty());
}

// Jittered grids of several sizes and metrics: the pass keeps every invariant, each
// quadrangle replaces two triangles, and a second identical run is bitwise the same.
TEST(Converter, PairingPassKeepsTheMeshInvariants) {
  struct c {
    unsigned nx, ny;
    double jitter;
    unsigned seed;
    double m[3];
    double w;
  };
  const c cases[] = {{9, 7, 0.25, 1, {1.0, 0.0, 1.0}, 0.6}, {12, 5, 0.3, 2, {4.0, 0.5, 0.5}, 0.6},
                     {8, 8, 0.1, 3, {1.0, 0.0, 9.0}, 1.0}, {15, 11, 0.35, 4, {0.25, 0.0, 0.25}, 0.0}};
  for (const c& k : cases) {
    Delaunay_Q4 a, b;
    fill_jittered_grid(a, k.nx, k.ny, k.jitter, k.seed, k.m);
    fill_jittered_grid(b, k.nx, k.ny, k.jitter, k.seed, k.m);
    const std::size_t trias = count_live(a).triangles;
    tq_setup sa(a, 0.7, k.w), sb(b, 0.7, k.w);
    op_counts ca{}, cb{};
    const double ga = sa.converter.convert_with_bonus_tq(ca);
    const double gb = sb.converter.convert_with_bonus_tq(cb);
    const live_counts after = count_live(a);
    EXPECT_EQ(after.triangles + 2 * after.quadrangles, trias) << k.seed;
    EXPECT_EQ(ca[0], after.quadrangles) << k.seed;
    EXPECT_GT(after.quadrangles, trias / 4) << k.seed;
    check_engine(a, double((k.nx - 1) * (k.ny - 1)), "jittered grid");
    EXPECT_EQ(ga, gb);
    EXPECT_TRUE(brindor_test::snapshot(a) == brindor_test::snapshot(b)) << k.seed;
  }
}

// Generation reads the corner balls afresh for every quadrangle: generating round the
// quadrangles of a mixed mesh twice, in either order, gives the same candidates.
TEST(Converter, GenerationAroundQuadranglesIsRepeatable) {
  Delaunay_Q4 engine;
  fill_jittered_grid(engine, 9, 8, 0.2, 11);
  {
    tq_setup pairing(engine, 0.7, 0.6);
    op_counts counts{};
    pairing.converter.convert_with_bonus_tq(counts);
    ASSERT_GT(counts[0], 10u);
  }
  prod3_setup s(engine);
  const auto generate = [&](bool reverse) {
    std::vector<std::vector<triad>> out(engine.element_slots());
    for (std::size_t n = 0; n < engine.element_slots(); ++n) {
      const std::uint32_t e = static_cast<std::uint32_t>(reverse ? engine.element_slots() - 1 - n : n);
      if (!s.converter.is_live_quad(e)) continue;
      zorv::dense1D<triad> list;
      s.converter.generate_around_quad(e, true, list);
      out[e].assign(list.begin(), list.end());
    }
    return out;
  };
  const auto first = generate(false);
  EXPECT_EQ(generate(false), first);
  EXPECT_EQ(generate(true), first);
  // Corner counts of an interior quadrangle are those of its own corner balls: a kind that
  // needs a corner of 36 (six quadrangles) never shows up in a mesh of degree-4 nodes.
  for (const auto& list : first)
    for (const triad& t : list) EXPECT_NE(t.kind, kind_of(op_tag::patch6_to_7quads));
}

// Memory that runs out at any allocation of the pass: either the pass completes, or it
// throws std::bad_alloc with the mesh consistent and pairs_only put back.
TEST(Converter, AllocationFailuresThrowAndLeaveAConsistentMesh) {
  bool completed = false;
  std::uint64_t failures = 0;
  for (std::uint64_t k = 1; k < 200 && !completed; ++k) {
    Delaunay_Q4 engine;
    fill_jittered_grid(engine, 6, 6, 0.2, 7);
    tq_setup s(engine, 0.7, 0.6);
    s.converter.pairs_only = 0;
    op_counts counts{};
    zorv::pexum::fail_allocation_at(k);
    try {
      s.converter.convert_with_bonus_tq(counts);
      completed = true;
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    zorv::pexum::clear_allocation_failure();
    EXPECT_EQ(s.converter.pairs_only, 0u) << k;
    const auto report = brindor_test::check_store(engine);
    EXPECT_TRUE(report.ok()) << k << "\n" << report.text();
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 0u);
}

}  // namespace
