// Temporary files for the data file tests: a path unique to the running test and process,
// removed when the holder goes out of scope, and whole-file read and write helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brindor_test {

class temp_file {
 public:
  explicit temp_file(const std::string& tag = "data") {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("brindor_io_") + (info ? info->test_suite_name() : "x") + "_" +
                       (info ? info->name() : "x") + "_" + tag + "_" + std::to_string(::getpid()) + ".txt";
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = (std::filesystem::path(testing::TempDir()) / name).string();
  }
  ~temp_file() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  const char* path() const { return path_.c_str(); }

  void write(const std::string& text) const {
    std::ofstream os(path_, std::ios::binary | std::ios::trunc);
    os << text;
  }
  std::string read() const {
    std::ifstream is(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

}  // namespace brindor_test
