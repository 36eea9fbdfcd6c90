// The progress tree: the value rule of one bar, finishing, removing children, and the
// values a caller's handler receives through the task manager over a whole simulated run,
// which never decrease and stay in the caller's window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/progress_bar.h"
#include "brindor/task_mgr.h"

namespace {

using zorv::progress_bar;
using bar_ref = zorv::Ptr<progress_bar>;
using task = zorv::task_mgr<brindor::mesher>;

zorv::dense1D<double> weights(std::initializer_list<double> w) {
  zorv::dense1D<double> d(w.size());
  std::size_t i = 0;
  for (const double x : w) d[i++] = x;
  return d;
}

TEST(ProgressBar, DoneBeyondStepsCountsAsSteps) {
  bar_ref a = progress_bar::make(4, 0.0, 1.0);
  bar_ref b = progress_bar::make(4, 0.0, 1.0);
  a->done = 4;
  b->done = 9;
  EXPECT_EQ(a->progress(), 1.0);
  EXPECT_EQ(b->progress(), 1.0);
  bar_ref c = progress_bar::make(4, 0.5, 2.0);
  c->done = 1;
  EXPECT_EQ(c->progress(), 1.0);
  EXPECT_EQ(c->scale(), 0.5);
  EXPECT_EQ(c->cap(), 2.0);
}

TEST(ProgressBar, ZeroStepBarReportsItsStartUntilFinished) {
  bar_ref z = progress_bar::make(0, 0.3, 0.4);
  EXPECT_EQ(z->scale(), 0.0);
  z->add_child(1.0, 1)->done = 1;  // children cannot move a bar of no step
  z->done = 5;
  EXPECT_EQ(z->progress(), 0.3);
  z->finish();
  EXPECT_EQ(z->progress(), 0.3 + 0.4);
  EXPECT_EQ(z->child_count(), 0u);
}

TEST(ProgressBar, FinishReleasesChildrenAndLaterStepsChangeNothing) {
  bar_ref root = progress_bar::make(1, 0.25, 0.5);
  root->add_children(weights({0.5, 0.0, 0.5}));
  EXPECT_EQ(root->child_count(), 3u);  // a weight of 0 still gets its child
  bar_ref kept = root->child(0);
  kept->done = 1;
  EXPECT_DOUBLE_EQ(root->progress(), 0.25 + 0.25);
  root->finish();
  EXPECT_EQ(root->progress(), 0.75);
  EXPECT_EQ(kept->use_count(), 1u);  // only this test still holds it
  root->done = 100;
  EXPECT_EQ(root->progress(), 0.75);
}

TEST(ProgressBar, ChildWeightsAndNesting) {
  bar_ref root = progress_bar::make(2, 0.0, 1.0);
  bar_ref a = root->add_child(0.5, 10);
  bar_ref a1 = a->add_child(2.0, 4);
  a1->done = 2;  // a1 at 0.5, worth 1 of a's 10 steps
  EXPECT_DOUBLE_EQ(a->progress(), 0.1);
  EXPECT_DOUBLE_EQ(root->progress(), 0.1 * 0.5 / 2.0);
  root->done = 1;
  EXPECT_DOUBLE_EQ(root->progress(), (1.0 + 0.05) / 2.0);
  a1->done = 100;
  a->done = 100;  // capped: a contributes at most its weight
  EXPECT_DOUBLE_EQ(root->progress(), 1.5 / 2.0);
}

TEST(ProgressBar, RemovingChildrenNeverLowersTheValue) {
  bar_ref bar = progress_bar::make(1, 0.0, 1.0);
  bar->add_child(0.3, 1)->done = 1;
  bar->add_child(0.3, 2)->done = 1;
  bar->add_child(0.2, 1);
  const double before = bar->progress();
  EXPECT_DOUBLE_EQ(before, 0.45);
  bar->remove_last_children(2);
  EXPECT_EQ(bar->child_count(), 1u);
  EXPECT_EQ(bar->progress(), before);
  bar->remove_last_children(5);  // at most what there is
  EXPECT_EQ(bar->child_count(), 0u);
  EXPECT_EQ(bar->progress(), before);
  bar->done = 1;
  EXPECT_EQ(bar->progress(), 1.0);
}

TEST(ProgressBar, RangeThatIsNegativeOrNotFiniteKeepsTheStart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double range : {-1.0, nan, inf, -inf}) {
    bar_ref bar = progress_bar::make(3, 0.5, range);
    bar->done = 2;
    EXPECT_EQ(bar->progress(), 0.5) << range;
    bar->finish();
    EXPECT_EQ(bar->progress(), 0.5) << range;
  }
}

// Every value handed to the caller's handler.
struct capture {
  std::vector<double> values;
  bool answer = false;
};
bool record_value(void* p, double v) {
  auto* c = static_cast<capture*>(p);
  c->values.push_back(v);
  return c->answer;
}

// A run as the drivers will make it: a root bar of one step with six weighted children,
// steps taken and closed, sub-tasks with many steps, a sub-tree removed from the end of a
// bar, a side task of weight 0, interruption tests all along, and the final call.
std::vector<double> simulate_run(std::initializer_list<double> step_weights, double start,
                                 double range) {
  capture c;
  brindor::mesher::settings_type s;
  s.interrupt_hdl = record_value;
  s.pass_thru = &c;
  s.progress_start = start;
  s.progress_range = range;
  brindor::mesher::data_type data;
  bar_ref root_bar = progress_bar::make(1, s.progress_start, s.progress_range);
  root_bar->add_children(weights(step_weights));
  zorv::Ptr<task> root = task::make_root(s, root_bar, data);

  // Step 0: initialisation with a few checks.
  {
    zorv::Ptr<task> t = root->step_task(0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(t->interrupted());
    t->current_bar()->done = 1;
    EXPECT_FALSE(t->interrupted());
  }
  root->step_done(0, true);

  // Step 2: a long sub-task (one check per 100 units), then one whose units overshoot.
  {
    zorv::Ptr<task> t = root->step_task(2);
    zorv::Ptr<task> insert = t->add_sub_task(0.7, 1000);
    for (int i = 0; i < 1000; ++i) {
      ++insert->current_bar()->done;
      if (i % 100 == 0) {
        EXPECT_FALSE(insert->interrupted());
      }
    }
    zorv::Ptr<task> refine = t->add_sub_task(0.3, 4);
    for (int i = 0; i < 9; ++i) {
      ++refine->current_bar()->done;
      EXPECT_FALSE(refine->interrupted());
    }
  }
  root->step_done(2, true);

  // Step 3: a converter's two sub-tasks, the first closed and notified, both removed from
  // the end of the step's bar before the step is closed.
  {
    zorv::Ptr<task> t = root->step_task(3);
    zorv::Ptr<task> first = t->add_sub_task(0.6, 1);
    zorv::Ptr<task> second = t->add_sub_task(0.4, 1);
    EXPECT_FALSE(first->interrupted());
    first->current_bar()->finish();
    first->notify_progress();
    second->current_bar()->done = 1;
    EXPECT_FALSE(second->interrupted());
    t->current_bar()->remove_last_children(2);
    EXPECT_FALSE(t->interrupted());
  }
  root->step_done(3, true);

  // Step 4: regularisation passes with a side task that must not move the progress.
  {
    zorv::Ptr<task> t = root->step_task(4);
    zorv::Ptr<task> side = t->add_sub_task(0.0, 0);
    for (int pass = 0; pass < 5; ++pass) {
      zorv::Ptr<task> p = t->add_sub_task(0.2, 10);
      for (int i = 0; i < 10; ++i) {
        ++p->current_bar()->done;
        EXPECT_FALSE(p->interrupted());
        EXPECT_FALSE(side->interrupted());
      }
    }
  }
  root->step_done(4, true);
  root->step_done(1, false);
  root->step_done(5, true);

  // End of the run core: the root bar finished and one last call.
  root->current_bar()->finish();
  root->notify_progress();
  return c.values;
}

TEST(ProgressWindow, HandlerValuesNeverDecreaseAndStayInTheWindow) {
  struct window {
    double start, range;
  };
  const window windows[] = {{0.0, 1.0}, {0.2, 0.3}, {0.25, 0.5}, {10.0, 1e-3}, {-1.0, 2.0},
                            {0.9, 0.1}};
  const std::initializer_list<double> modes[] = {
      {0.01, 0, 0.29, 0.30, 0.40, 0},  // mode 0
      {0.05, 0, 0, 0, 0.90, 0.05},     // mode 1
      {0.05, 0.85, 0, 0, 0, 0.10},     // mode 2
      {0, 0, 0, 0, 0, 0},              // other modes
      {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},  // weights above 1 in all: capped
  };
  for (const window& w : windows) {
    for (const auto& m : modes) {
      SCOPED_TRACE(testing::Message() << "window " << w.start << " + " << w.range);
      const std::vector<double> v = simulate_run(m, w.start, w.range);
      ASSERT_GT(v.size(), 20u);
      for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_GE(v[i], w.start);
        EXPECT_LE(v[i], w.start + w.range);
        if (i > 0) {
          EXPECT_GE(v[i], v[i - 1]) << "value " << i;
        }
      }
      EXPECT_EQ(v.back(), w.start + w.range);
    }
  }
}

TEST(ProgressWindow, WeightedStepsMoveTheRootByTheirShare) {
  const std::vector<double> v = simulate_run({0.01, 0, 0.29, 0.30, 0.40, 0}, 0.2, 0.3);
  // The first value is taken during step 0 before anything is finished.
  EXPECT_EQ(v.front(), 0.2);
  // After closing step 0 (weight 0.01) the root is at 0.2 + 0.01 x 0.3.
  bool seen = false;
  for (const double x : v) seen = seen || std::abs(x - (0.2 + 0.003)) < 1e-15;
  EXPECT_TRUE(seen);
}

TEST(TaskManager, ChildTasksShareRootAndPointToTheirBars) {
  brindor::mesher::settings_type s;
  brindor::mesher::data_type data;
  bar_ref root_bar = progress_bar::make(1, 0.0, 1.0);
  root_bar->add_children(weights({0.5, 0.5}));
  zorv::Ptr<task> root = task::make_root(s, root_bar, data);
  EXPECT_EQ(root->current_bar(), root_bar);
  EXPECT_EQ(root->root_bar(), root_bar);
  EXPECT_FALSE(root->parent_bar());
  zorv::Ptr<task> step = root->step_task(1);
  EXPECT_EQ(step->current_bar(), root_bar->child(1));
  EXPECT_EQ(step->parent_bar(), root_bar);
  EXPECT_EQ(step->root_bar(), root_bar);
  zorv::Ptr<task> sub = step->add_sub_task(1.0, 3);
  EXPECT_EQ(sub->parent_bar(), root_bar->child(1));
  EXPECT_EQ(sub->root_bar(), root_bar);
  EXPECT_EQ(&sub->settings(), &s);
  EXPECT_EQ(sub->status().error_code, &data.error_code);
  // Invalid step indices are refused.
  EXPECT_THROW(root->step_task(2), std::out_of_range);
  EXPECT_THROW(root->step_task(-1), std::out_of_range);
  EXPECT_THROW(root->step_done(7, true), std::out_of_range);
  // The tree outlives the run core's references as long as a task holds it.
  root_bar = bar_ref();
  root = zorv::Ptr<task>();
  sub->current_bar()->done = 3;
  EXPECT_EQ(sub->root_bar()->progress(), 0.5);
}

}  // namespace
