// The task manager: ties a piece of work to a node of the run's progress tree, to the
// settings that hold the caller's interrupt handler and to the record's status fields.
//
// A run core builds one root task over the run's root bar; every driver step takes a child
// task for its progress (`step_task` for a step of its bar, `add_sub_task` for a new
// weighted sub-step), asks it whether to go on (`interrupted`) and records its codes
// through it (status_record.h holds the recording rules). The handler always receives the
// value of the root bar, which never decreases and stays in the run's window.
//
// The class is a template over a mesher class M that names its records M::settings_type
// (with `interrupt_hdl` and `pass_thru`) and M::data_type (with the four status fields);
// the quad mesher and the internal triangle mesher each have one instance.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "brindor/progress_bar.h"
#include "brindor/status_record.h"
#include "pexum/ref_counted.h"

namespace zorv {

template <class M>
class task_mgr : public pexum::ref_counted {
 public:
  using settings_type = typename M::settings_type;
  using data_type = typename M::data_type;

  // A root task: the bar is both the current and the root bar; no parent bar.
  task_mgr(const settings_type& settings, Ptr<progress_bar> root, data_type& data) noexcept
      : settings_(&settings),
        current_(root),
        root_(std::move(root)),
        status_(brindor::status_fields::of(data)) {}
  // A task on the given bar, sharing the parent's settings, root bar and status fields; its
  // parent bar is the parent's current bar.
  task_mgr(const task_mgr& parent, Ptr<progress_bar> bar) noexcept
      : settings_(parent.settings_),
        current_(std::move(bar)),
        parent_(parent.current_),
        root_(parent.root_),
        status_(parent.status_) {}
  task_mgr(const task_mgr&) = delete;
  task_mgr& operator=(const task_mgr&) = delete;
  ~task_mgr() override = default;

  // Counted references to new tasks; throw std::bad_alloc when memory runs out.
  static Ptr<task_mgr> make_root(const settings_type& settings, Ptr<progress_bar> root,
                                 data_type& data) {
    return Ptr<task_mgr>(new task_mgr(settings, std::move(root), data));
  }
  static Ptr<task_mgr> make(const task_mgr& parent, Ptr<progress_bar> bar) {
    return Ptr<task_mgr>(new task_mgr(parent, std::move(bar)));
  }

  // Stop or go on. When no error is recorded, the warning is not the interruption, and a
  // handler and a root bar exist, the handler receives the root value; a true answer
  // records the interruption warning -10. True when an error or the interruption is
  // recorded, so the handler is never asked again after either.
  bool interrupted() {
    if (*status_.error_code == 0 && *status_.warning_code != brindor::INTERRUPTION_CODE &&
        settings_->interrupt_hdl && root_) {
      if (settings_->interrupt_hdl(settings_->pass_thru, root_->progress()))
        brindor::record_interruption(status_);
    }
    return *status_.error_code != 0 || *status_.warning_code == brindor::INTERRUPTION_CODE;
  }

  // A new task whose bar is child i of this task's bar. Throws std::out_of_range when i is
  // not a child index, std::bad_alloc when memory runs out.
  Ptr<task_mgr> step_task(std::int32_t i) const { return make(*this, child_bar(i)); }

  // Finishes child i of this task's bar; with notify, the handler (when there is one and a
  // root bar exists) receives the root value and its answer is ignored. Throws
  // std::out_of_range when i is not a child index.
  void step_done(std::int32_t i, bool notify) {
    child_bar(i)->finish();
    if (notify) notify_progress();
  }

  // Appends a child (weight, steps) to this task's bar and returns a task for it. Throws
  // std::bad_alloc when memory runs out.
  Ptr<task_mgr> add_sub_task(double weight, std::uint64_t steps) {
    return make(*this, current_->add_child(weight, steps));
  }

  // Finishes this task's own bar and hands the root value to the handler, answer ignored
  // (the closing of a sub-task).
  void close() {
    current_->finish();
    notify_progress();
  }

  // Hands the root value to the handler, when there is one and a root bar exists, and
  // ignores the answer (the closing of a step, the end of a run).
  void notify_progress() {
    if (settings_->interrupt_hdl && root_)
      (void)settings_->interrupt_hdl(settings_->pass_thru, root_->progress());
  }

  // Records a status of the table raised at (unit, line), or one with texts of its own.
  bool record(brindor::status_id id, brindor::source_unit unit, unsigned line) noexcept {
    return brindor::record_status(status_, id, unit, line);
  }
  bool record_error(std::int32_t code, const char* name, const char* msg) noexcept {
    return brindor::record_error(status_, code, name, msg);
  }
  bool record_warning(std::int32_t code, const char* name, const char* msg) noexcept {
    return brindor::record_warning(status_, code, name, msg);
  }
  // Clears the error and both texts; the warning code stays.
  void clear_error() noexcept { brindor::clear_error_status(status_); }

  const settings_type& settings() const noexcept { return *settings_; }
  const Ptr<progress_bar>& current_bar() const noexcept { return current_; }
  const Ptr<progress_bar>& parent_bar() const noexcept { return parent_; }
  const Ptr<progress_bar>& root_bar() const noexcept { return root_; }
  const brindor::status_fields& status() const noexcept { return status_; }
  std::int32_t error_code() const noexcept { return *status_.error_code; }
  std::int32_t warning_code() const noexcept { return *status_.warning_code; }

 private:
  const Ptr<progress_bar>& child_bar(std::int32_t i) const {
    if (!current_ || i < 0 || static_cast<std::size_t>(i) >= current_->child_count())
      throw std::out_of_range("task_mgr: no such step");
    return current_->child(static_cast<std::size_t>(i));
  }

  const settings_type* settings_;
  Ptr<progress_bar> current_;
  Ptr<progress_bar> parent_;
  Ptr<progress_bar> root_;
  brindor::status_fields status_;
};

}  // namespace zorv
