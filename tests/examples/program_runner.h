// Runs the brindor-mesh program as a child process for the example program's tests: its
// exit status and what it printed, paths unique to the running test, and the sample files.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef BRINDOR_MESH_PROGRAM
#error "BRINDOR_MESH_PROGRAM must give the path of the brindor-mesh program"
#endif

extern char** environ;

namespace brindor_test {

inline std::string temp_path(const std::string& tag) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return (std::filesystem::path(testing::TempDir()) /
          ("brindor_mesh_" + std::string(info->name()) + "_" + tag + "_" + std::to_string(::getpid()) + ".txt"))
      .string();
}

inline std::string read_file(const std::string& path) {
  std::ifstream is(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

inline std::string sample(const char* name) {
  const char* root = std::getenv("BRINDOR_SOURCE_DIR");
  return std::string(root ? root : ".") + "/examples/data/" + name;
}

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct run_result {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// The program started with its standard output and error going to files.
class program_process {
 public:
  explicit program_process(const std::vector<std::string>& args)
      : out_(temp_path("stdout")), err_(temp_path("stderr")) {
    std::vector<std::string> argv_text = {BRINDOR_MESH_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~program_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
  }
  program_process(const program_process&) = delete;
  program_process& operator=(const program_process&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  std::string err_so_far() const { return read_file(err_); }

  // Waits for the exit at most `limit`; false when the program is still running then.
  bool wait(run_result& r, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out_);
    r.err = read_file(err_);
    return true;
  }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

// Runs the program to its end (at most two minutes).
inline run_result run_program(const std::vector<std::string>& args) {
  program_process p(args);
  run_result r;
  EXPECT_TRUE(p.started());
  EXPECT_TRUE(p.wait(r, std::chrono::minutes(2))) << "the program did not end";
  return r;
}

}  // namespace brindor_test
