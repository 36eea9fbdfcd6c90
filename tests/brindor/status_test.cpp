// Status recording through the task manager on a bare record: the rules between errors,
// warnings and the interruption, the texts and their bound, the location suffix and the
// table of codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brindor/mesher.h"
#include "brindor/status_codes.h"
#include "brindor/status_record.h"
#include "brindor/task_mgr.h"

namespace {

using brindor::source_unit;
using brindor::status_id;
using data_type = brindor::mesher::data_type;
using settings_type = brindor::mesher::settings_type;
using task = zorv::task_mgr<brindor::mesher>;

// Handler that answers with a fixed value and counts its calls.
struct handler_state {
  // What the handler returns. A true answer asks the run to stop, so tests change it between calls
  // to move the interruption to a chosen point.
  bool answer = false;
  int calls = 0;
  std::vector<double> values;
};
// The pointer is the settings' pass_thru, so it must address a handler_state. The call is counted
// before the answer is returned, which lets a test tell an answer taken from the record from one
// the handler gave.
bool count_calls(void* p, double v) {
  auto* s = static_cast<handler_state*>(p);
  ++s->calls;
  s->values.push_back(v);
  return s->answer;
}

// Keeps everything the root task works on alive together. The settings hold the address of the
// state member, so a copied fixture would still report to the original's state; each test builds
// its own. The root is declared last and is therefore destroyed first.
struct fixture {
  handler_state state;
  settings_type settings;
  data_type data;
  zorv::Ptr<task> root;
  explicit fixture(bool with_handler = true) {
    if (with_handler) {
      settings.interrupt_hdl = count_calls;
      settings.pass_thru = &state;
    }
    zorv::Ptr<zorv::progress_bar> bar = zorv::progress_bar::make(1, 0.0, 1.0);
    // Six equal steps of weight 1/6. The children have to exist before step_task and step_done
    // address them by index.
    dense_children(*bar);
    root = task::make_root(settings, bar, data);
  }
  static void dense_children(zorv::progress_bar& bar) {
    zorv::dense1D<double> w(6, 1.0 / 6.0);
    bar.add_children(w);
  }
};

// Spells out the expected location text independently of the writer under test. For "calvast",
// "delaunay_q4" and 336 it gives a line break, then "File = H:\zorv\sources\calvast\delaunay_q4,
// line = 336.", then a closing line break.
std::string suffix(const char* dir, const char* unit, unsigned line) {
  return std::string("\nFile = H:\\zorv\\sources\\") + dir + "\\" + unit +
         ", line = " + std::to_string(line) + ".\n";
}

TEST(StatusRules, WarningThenErrorKeepsBothCodesWithTheErrorTexts) {
  fixture f;
  ASSERT_TRUE(
      f.root->record(status_id::node_in_hard_entity_warning, source_unit::delaunay_t3, 900));
  EXPECT_EQ(f.data.warning_code, -12);
  EXPECT_STREQ(f.data.error_name, "NODE WARNING");
  EXPECT_EQ(f.data.error_msg,
            "Hard node(s) in hard entity (node or edge)." + suffix("felmora", "delaunay_t3", 900));
  // A recorded warning does not block an error. The two codes have separate fields but share one
  // pair of texts, so the error's name and message overwrite the warning's while -12 stays.
  ASSERT_TRUE(f.root->record(status_id::degenerated_element, source_unit::delaunay_q4, 336));
  EXPECT_EQ(f.data.error_code, -109);
  EXPECT_EQ(f.data.warning_code, -12);
  EXPECT_STREQ(f.data.error_name, "DEGENERATED ELEMENT");
  // This status has no sentence of its own, so the message is the suffix alone and begins with its
  // line break.
  EXPECT_EQ(f.data.error_msg, suffix("calvast", "delaunay_q4", 336));
}

TEST(StatusRules, FirstErrorAndFirstWarningStand) {
  fixture f;
  EXPECT_TRUE(f.root->record(status_id::shape_quality_warning, source_unit::delaunay_q4, 337));
  // A refused record returns false and leaves the code and the texts of the first warning
  // untouched.
  EXPECT_FALSE(f.root->record(status_id::edge_outside_warning, source_unit::delaunay_t3, 908));
  EXPECT_EQ(f.data.warning_code, -15);
  EXPECT_STREQ(f.data.error_name, "SHAPE QUALITY WARNING");
  EXPECT_TRUE(f.root->record(status_id::boundary_parity_error, source_unit::delaunay_q4, 269));
  EXPECT_FALSE(f.root->record(status_id::system_memory_error, source_unit::delaunay_q4, 367));
  EXPECT_FALSE(f.root->record_warning(-13, "EDGE WARNING", "late"));
  EXPECT_EQ(f.data.error_code, -107);
  EXPECT_STREQ(f.data.error_name, "BOUNDARY PARITY ERROR");
  EXPECT_EQ(f.data.error_msg,
            "Enforce parity on all boundaries to get an all-quad mesh or set "
            "settings.all_quad_flag = false." +
                suffix("calvast", "delaunay_q4", 269));
}

TEST(StatusRules, ErrorStopsLaterInterruption) {
  fixture f;
  f.state.answer = true;
  ASSERT_TRUE(f.root->record(status_id::insufficient_nodes_limit, source_unit::delaunay_q4, 594));
  // The step task sees the error recorded through the root, because both work on the same data
  // record.
  zorv::Ptr<task> step = f.root->step_task(0);
  EXPECT_TRUE(step->interrupted());
  EXPECT_TRUE(f.root->interrupted());
  // The handler would have answered true, so zero calls show that a recorded error decides the
  // result before the handler is asked. For the same reason no -10 appears in the warning code.
  EXPECT_EQ(f.state.calls, 0);
  EXPECT_EQ(f.data.warning_code, 0);
  EXPECT_EQ(f.data.error_code, -103);
  EXPECT_STREQ(f.data.error_name, "INSUFFICIENT NODES LIMIT");
}

TEST(StatusRules, InterruptionReplacesAnEarlierWarning) {
  fixture f;
  ASSERT_TRUE(f.root->record(status_id::node_outside_warning, source_unit::delaunay_t3, 906));
  f.state.answer = false;
  EXPECT_FALSE(f.root->interrupted());
  EXPECT_EQ(f.state.calls, 1);
  EXPECT_EQ(f.data.warning_code, -12);
  f.state.answer = true;
  // Two levels below the root, to show that an interruption noticed deep in the task tree reaches
  // the shared record.
  zorv::Ptr<task> sub = f.root->step_task(2)->add_sub_task(0.5, 10);
  EXPECT_TRUE(sub->interrupted());
  EXPECT_EQ(f.state.calls, 2);
  // An ordinary second warning would be refused, but the interruption overrides -12 and replaces
  // both texts, leaving the message empty.
  EXPECT_EQ(f.data.warning_code, -10);
  EXPECT_EQ(f.data.error_code, 0);
  EXPECT_STREQ(f.data.error_name, "INTERRUPTION RAISED");
  EXPECT_STREQ(f.data.error_msg, "");

  // After the interruption the handler is not asked again by interrupted(); a later
  // warning is not recorded, a later error is.
  EXPECT_TRUE(f.root->interrupted());
  EXPECT_EQ(f.state.calls, 2);
  EXPECT_FALSE(f.root->record(status_id::shape_quality_warning, source_unit::delaunay_q4, 337));
  EXPECT_EQ(f.data.warning_code, -10);
  EXPECT_TRUE(f.root->record(status_id::system_memory_error, source_unit::delaunay_q4, 1633));
  EXPECT_EQ(f.data.error_code, -199);
  EXPECT_EQ(f.data.warning_code, -10);
  EXPECT_STREQ(f.data.error_name, "SYSTEM MEMORY ERROR");
}

TEST(StatusRules, StepDoneNotifiesWithoutRecording) {
  fixture f;
  f.state.answer = true;
  f.root->step_done(0, false);
  EXPECT_EQ(f.state.calls, 0);
  f.root->step_done(1, true);  // the answer is ignored
  EXPECT_EQ(f.state.calls, 1);
  EXPECT_EQ(f.data.warning_code, 0);
  // The true answer given to step_done left no trace in the record, so interrupted() has to ask
  // again. That is the second call, and the notification for step 2 makes the third.
  ASSERT_TRUE(f.root->interrupted());
  f.root->step_done(2, true);  // still notifies after the interruption
  EXPECT_EQ(f.state.calls, 3);
  EXPECT_EQ(f.root->current_bar()->child(2)->last(), 1.0);
}

TEST(StatusRules, NoHandlerMeansNoInterruptionUntilAnError) {
  fixture f(false);
  EXPECT_FALSE(f.root->interrupted());
  f.root->step_done(0, true);
  EXPECT_FALSE(f.root->interrupted());
  // Without a handler, only a recorded error can turn the answer to true.
  f.root->record_error(-200, "INTERNAL ERROR", "");
  EXPECT_TRUE(f.root->interrupted());
}

TEST(StatusRules, TextsAreCutAt255Characters) {
  fixture f;
  const std::string long_name(300, 'N');
  const std::string long_msg(1000, 'm');
  ASSERT_TRUE(f.root->record_warning(-13, long_name.c_str(), long_msg.c_str()));
  EXPECT_EQ(std::strlen(f.data.error_name), 255u);
  EXPECT_EQ(std::string(f.data.error_msg), std::string(255, 'm'));
  // Exactly at the bound: 255 characters must come through whole, where 300 and 1000 were cut.
  const std::string exact(255, 'e');
  // A null message counts as empty and also wipes the 255 characters the warning left in the
  // shared field.
  ASSERT_TRUE(f.root->record_error(-105, exact.c_str(), nullptr));
  EXPECT_EQ(std::string(f.data.error_name), exact);
  EXPECT_STREQ(f.data.error_msg, "");
}

TEST(StatusRules, ClearingTheErrorKeepsTheWarningCode) {
  fixture f;
  f.root->record(status_id::edge_intersection_warning, source_unit::delaunay_t3, 902);
  f.root->record(status_id::degenerated_element, source_unit::delaunay_q4, 336);
  // Clearing empties both texts, and the warning's own texts, overwritten by the error, do not
  // come back. The code -13 therefore stands without a text, and the next error is accepted again.
  f.root->clear_error();
  EXPECT_EQ(f.data.error_code, 0);
  EXPECT_EQ(f.data.warning_code, -13);
  EXPECT_STREQ(f.data.error_name, "");
  EXPECT_STREQ(f.data.error_msg, "");
  EXPECT_TRUE(f.root->record(status_id::background_mesh_not_valid, source_unit::delaunay_q4, 750));
  EXPECT_EQ(f.data.error_code, -110);
}

TEST(StatusRules, RecordCodeChoosesTheRuleByCode) {
  fixture f;
  // The fields refer to the record rather than copying it: what record_code writes through them is
  // read back from f.data.
  const brindor::status_fields s = brindor::status_fields::of(f.data);
  EXPECT_FALSE(brindor::record_code(s, 0, "none", "none"));
  EXPECT_TRUE(brindor::record_code(s, -14, "W", "w"));
  // Code -10 takes the interruption rule: it replaces -14 and uses its fixed name instead of the
  // given texts. A second -10 is refused, while an error is still accepted after it.
  EXPECT_TRUE(brindor::record_code(s, -10, "ignored", "ignored"));
  EXPECT_STREQ(f.data.error_name, "INTERRUPTION RAISED");
  EXPECT_FALSE(brindor::record_code(s, -10, "again", "again"));
  EXPECT_TRUE(brindor::record_code(s, -101, "E", "e"));
  EXPECT_EQ(f.data.error_code, -101);
  EXPECT_EQ(f.data.warning_code, -10);
}

TEST(StatusTable, MessagesAndSuffixes) {
  struct row {
    status_id id;
    source_unit unit;
    unsigned line;
    std::int32_t code;
    const char* name;
    std::string msg;
  };
  // A code does not identify an entry: -102, -108 and -199 each occur with different names or
  // messages. The irregular_contours message carries no suffix, so its line number never shows.
  const row rows[] = {
      {status_id::settings_error, source_unit::mesher_q4_aniso, 108, -101, "SETTINGS ERROR",
       suffix("brindor", "mesher_q4_aniso", 108)},
      {status_id::illegal_coordinates, source_unit::delaunay_mgr, 481, -102, "DATA ERROR",
       "Illegal coordinates." + suffix("delaunay", "delaunay_mgr", 481)},
      {status_id::non_conformal_input_mesh, source_unit::delaunay_q4, 416, -102,
       "NON-CONFORMAL INPUT MESH", "Check input mesh." + suffix("calvast", "delaunay_q4", 416)},
      {status_id::aligned_nodes, source_unit::delaunay_mgr, 501, -106, "BOUNDARY ERROR",
       "Aligned nodes." + suffix("delaunay", "delaunay_mgr", 501)},
      {status_id::irregular_contours, source_unit::delaunay_q4, 1, -108, "IRREGULAR BOUNDARY ERROR",
       "Discretise more the contours."},
      {status_id::irregular_boundaries, source_unit::delaunay_q4, 1075, -108,
       "IRREGULAR BOUNDARY ERROR",
       "Discretise more irregular boundaries\nFile = H:\\zorv\\sources\\calvast\\delaunay_q4, "
       "line = 1075.\n"},
      {status_id::system_memory_error_grid, source_unit::delaunay_q4, 815, -199,
       "SYSTEM MEMORY ERROR", suffix("calvast", "delaunay_q4", 815)},
      {status_id::memory_error, source_unit::mesher_q4_aniso, 150, -199, "MEMORY ERROR",
       suffix("brindor", "mesher_q4_aniso", 150)},
      {status_id::internal_error, source_unit::delaunay_t3, 775, -200, "INTERNAL ERROR",
       suffix("felmora", "delaunay_t3", 775)},
      {status_id::nodes_limit_warning, source_unit::delaunay_t3, 662, -11, "NODES LIMIT WARNING",
       "Nodes limit reached." + suffix("felmora", "delaunay_t3", 662)},
      {status_id::boundary_poorly_oriented, source_unit::delaunay_t3, 910, -14,
       "BOUNDARY MESH IS POORLY ORIENTED", suffix("felmora", "delaunay_t3", 910)},
      {status_id::degenerated_element_T3, source_unit::delaunay_t3, 262, -107,
       "DEGENERATED ELEMENT", suffix("felmora", "delaunay_t3", 262)},
  };
  for (const row& r : rows) {
    // A fresh record for each row, since the first error or warning would otherwise block the
    // later ones.
    fixture f;
    const brindor::status_entry& e = brindor::status_info(r.id);
    EXPECT_EQ(e.code, r.code);
    EXPECT_STREQ(e.name, r.name);
    f.root->record(r.id, r.unit, r.line);
    EXPECT_STREQ(f.data.error_name, r.name);
    EXPECT_EQ(f.data.error_msg, r.msg);
    EXPECT_EQ(brindor::is_error_code(r.code) ? f.data.error_code : f.data.warning_code, r.code);
  }
}

TEST(StatusTable, EveryEntryFitsItsFieldsAndCodesAreInTheirRanges) {
  for (std::size_t i = 0; i < brindor::STATUS_COUNT; ++i) {
    const brindor::status_entry& e = brindor::status_table()[i];
    // The table is indexed by the id's value, so its order must follow the enumeration.
    EXPECT_EQ(static_cast<std::size_t>(e.id), i);
    char buf[512];
    // The returned length is that of the whole message even when the buffer cuts it, so an
    // overlong entry cannot hide behind the buffer's size. The five-digit line number lengthens
    // the suffix.
    const std::size_t n =
        brindor::write_status_message(buf, sizeof buf, e.id, source_unit::delaunay_mgr, 99999);
    EXPECT_LE(n, brindor::STATUS_TEXT_MAX) << e.name;
    EXPECT_TRUE((e.code <= -101 && e.code >= -110) || e.code == -199 || e.code == -200 ||
                (e.code <= -10 && e.code >= -15))
        << e.name;
  }
}

TEST(StatusTable, MessageIsCutToTheBuffer) {
  // Eight bytes hold seven characters and the terminator, hence "Hard no".
  char small[8];
  const std::size_t n = brindor::write_status_message(small, sizeof small, status_id::node_error,
                                                      source_unit::delaunay_t3, 891);
  EXPECT_STREQ(small, "Hard no");
  EXPECT_EQ(n, std::strlen("Hard node(s) in hard entity (node or edge).") +
                   suffix("felmora", "delaunay_t3", 891).size());
}

}  // namespace
