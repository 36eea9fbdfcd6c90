// The refinement loop and the Refine step's entry (see refine_driver.h).
#include "felmora/refinement/refine_driver.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <utility>

#include "brindor/progress_bar.h"
#include "delaunay/cavity.h"
#include "felmora/refinement/candidate_points.h"
#include "felmora/refinement/core_helpers.h"
#include "felmora/refinement/refine_step.h"
#include "mesh/element_ops.h"
#include "mesh/mesh_store.h"

namespace durmont {

namespace {

using brindor::insertion_counter;

// Index of the Refine step in the run's progress bar, and the weight of each of the two
// child bars of the loop (candidate nodes, inserted nodes).
constexpr std::int32_t REFINE_PROGRESS_STEP = 3;
constexpr double CHILD_BAR_WEIGHT = 0.5;

// The task of the Refine step: step 3 of the run's bar, or the task itself when its bar
// has no such step.
brindor::task_T3_ref refine_task_of(const brindor::task_T3_ref& task) {
  const zorv::Ptr<zorv::progress_bar>& bar = task->current_bar();
  if (bar && bar->child_count() > std::size_t(REFINE_PROGRESS_STEP)) return task->step_task(REFINE_PROGRESS_STEP);
  return task;
}

// What the loop leaves behind whatever way it ends: the stars' deferred qualities are
// finished, the kernel's insertion lists release their storage and the child bars the loop
// added leave the Refine task's bar.
struct loop_cleanup {
  Delaunay_T3& engine;
  brindor::task_T3& task;
  std::size_t bars_added = 0;
  ~loop_cleanup() {
    brindor::finish_deferred_star_qualities_T3(engine);
    engine.cavity_limit = brindor::NO_CAVITY_LIMIT;
    engine.cavity.elements.clear_hard();
    engine.cavity.boundary.clear_hard();
    engine.cavity.qualities.clear_hard();
    engine.cavity.node = brindor::cavity_record::NO_NODE;
    if (bars_added != 0 && task.current_bar()) task.current_bar()->remove_last_children(bars_added);
  }
};

// Inserts node v through the kernel's counting insertion (retries and quadtree on), so
// that its interruption check and its bar see every node. False when the check stopped
// the run before v was taken; a successful insertion notes its star as touched.
bool insert_one(Delaunay_T3& k, quad_refiner& r, std::uint32_t v, zorv::dense1D<unsigned>& failed,
                zorv::dense1D<unsigned>& cavity, brindor::task_T3& task, insertion_counter& counter) {
  const std::uint64_t taken = counter.taken;
  const std::size_t failures = failed.size();
  note_core_insertion(r, k, v);
  (void)brindor::insert_nodes_counting(k, &v, &v + 1, true, true, failed, cavity, task, counter);
  if (counter.taken == taken) return false;
  if (failed.size() == failures)
    for (std::size_t i = 0; i < cavity.size(); ++i) note_touched_element(r, cavity[i]);
  return true;
}

// Inserts the iteration's nodes: up to one chunk in list order, more by chunks of
// consecutive nodes in an order shuffled with the engine's generator.
void insert_new_nodes(Delaunay_T3& k, quad_refiner& r, const zorv::dense1D<unsigned>& nodes,
                      zorv::dense1D<unsigned>& failed, zorv::dense1D<unsigned>& cavity, brindor::task_T3& task,
                      insertion_counter& counter, zorv::dense1D<unsigned>& order) {
  const std::size_t n = nodes.size();
  const std::size_t chunk = brindor::INSERTION_CHUNK;
  if (n == 0) return;
  if (n <= chunk) {
    for (std::size_t i = 0; i < n; ++i)
      if (!insert_one(k, r, nodes[i], failed, cavity, task, counter)) return;
    return;
  }
  const std::size_t chunks = (n + chunk - 1) / chunk;
  if (!order.resize(chunks)) throw std::bad_alloc();
  for (std::size_t c = 0; c < chunks; ++c) order[c] = static_cast<unsigned>(c);
  for (std::size_t i = 1; i < chunks; ++i) {
    const std::size_t j = brindor::mt19937_next(k.generator) % (i + 1);
    if (j != i) std::swap(order[i], order[j]);
  }
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t begin = std::size_t(order[c]) * chunk;
    const std::size_t end = std::min(begin + chunk, n);
    for (std::size_t i = begin; i < end; ++i)
      if (!insert_one(k, r, nodes[i], failed, cavity, task, counter)) return;
  }
}

}  // namespace

void refine_mesh_T3(Delaunay_T3& k, quad_refiner& r, brindor::task_T3& task) {
  assert(r.sources != nullptr);
  loop_cleanup cleanup{k, task};
  // A candidate whose cavity would span a large share of the mesh (a needle in the metric)
  // is refused, so that one insertion's work stays bounded.
  k.cavity_limit = brindor::REFINEMENT_CAVITY_LIMIT;
  // The loop writes element qualities but reads none: the stars' cube roots wait for its end.
  brindor::begin_deferred_star_qualities_T3(k);
  const std::size_t free_columns = k.pos.col_capacity() > k.node_slots() ? k.pos.col_capacity() - k.node_slots() : 0;
  brindor::task_T3_ref candidate_task = task.add_sub_task(CHILD_BAR_WEIGHT, free_columns);
  ++cleanup.bars_added;
  brindor::task_T3_ref inserted_task = task.add_sub_task(CHILD_BAR_WEIGHT, free_columns);
  ++cleanup.bars_added;

  zorv::dense1D<unsigned>& list = r.new_nodes;
  list.clear();
  zorv::dense1D<unsigned> failed;
  zorv::dense1D<unsigned> cavity;
  zorv::dense1D<unsigned> chunk_order;
  insertion_counter counter;
  seed_core_helpers(r, k);
  for (;;) {
    bool last = true;
    if (r.nodes_budget != 0) {
      const std::int32_t step = refine_step_T3(r, k, list, r.front_edges);
      // The step fails only when a table cannot grow: the run reports the memory error
      // rather than ending the refinement as if it had finished.
      if (step < 0) throw std::bad_alloc();
      if (r.step_count == 0) r.helpers.initial_tag = k.current_tag;  // the tag of the starting elements
      if (r.verify_lists && !refiner_lists_consistent(r, k)) ++r.list_check_failures;
      list.clear();
      if (!r.front_edges.empty()) {
        refine_points_T3(r, k, r.front_edges, r.nodes_budget, r.half_length_factor, list);
      } else if (!r.long_edges.empty()) {
        const std::uint64_t per_edge = r.nodes_budget / r.long_edges.size();
        refine_long_edges_T3(r, k, LONG_EDGE_SPLIT_LENGTH, r.half_length_factor, per_edge, r.nodes_budget, list);
        r.long_edges.clear();
      }
      ++r.step_count;
      r.step_tag = k.current_tag;
      ++k.current_tag;
      last = r.front_edges.empty();
    } else {
      list.clear();
    }
    if (candidate_task->current_bar()) candidate_task->current_bar()->done += list.size();
    failed.clear();
    insert_new_nodes(k, r, list, failed, cavity, *inserted_task, counter, chunk_order);
    brindor::keep_live_nodes(k, list);
    release_core_helpers(r, k, list);
    if (last || task.interrupted()) break;
  }
  delete_all_core_helpers(r, k);
}

void refine_with_nodes_limit(Delaunay_T3& engine, quad_refiner& refiner) {
  if (!engine.task || engine.task->interrupted()) return;
  assert(refiner.sources != nullptr);
  const std::uint32_t budget = brindor::remaining_nodes_budget(engine, engine.settings.nodes_limit);
  refiner.nodes_budget = budget;
  brindor::task_T3_ref task = refine_task_of(engine.task);
  refine_mesh_T3(engine, refiner, *task);
  if (refiner.nodes_budget == 0)
    engine.task->record(brindor::status_id::nodes_limit_warning, brindor::source_unit::delaunay_t3, NODES_LIMIT_LINE);
}

void refine_with_nodes_limit(Delaunay_T3& engine, brindor::metric_sources_T3* sources) {
  if (!engine.task || engine.task->interrupted()) return;
  quad_refiner refiner(engine.settings);
  // Without a source of the engine's, the engine's own triangulation answers (never null).
  std::optional<brindor::metric_sources_T3> own;
  if (sources == nullptr) {
    own.emplace(engine.metrics, engine.locator, engine.colors);
    sources = &*own;
  }
  refiner.sources = sources;
  refine_with_nodes_limit(engine, refiner);
}

}  // namespace durmont
