#pragma once

// Runs what a document shows: its fenced code blocks, read in order, and its
// shell commands, run with bash in a scratch machine of their own (a home
// directory, and the built programs first on the search path). The tests of
// docs/lab-authors.md and docs/reference.md share it. POSIX only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

struct Block {
  std::string lang;  // the info string after the opening fence
  std::string text;  // the lines between the fences, each ending in a line feed
  // What an HTML comment `<!-- example: LABEL -->` on the last line before
  // the fence says; empty without one.
  std::string label;
};

// The fenced code blocks of a Markdown text, in order.
inline std::vector<Block> Blocks(const std::string& markdown) {
  std::vector<Block> out;
  bool inside = false;
  std::string label;
  for (auto line : Split(markdown, '\n')) {
    if (line.starts_with("```")) {
      if (!inside) {
        out.push_back({std::string(line.substr(3)), "", label});
      }
      inside = !inside;
    } else if (inside) {
      out.back().text += std::string(line) + "\n";
    } else if (!IsBlank(line)) {
      constexpr std::string_view kOpen = "<!-- example: ", kClose = " -->";
      std::string_view t = TrimSpace(line);
      label = t.starts_with(kOpen) && t.ends_with(kClose)
                  ? std::string(t.substr(kOpen.size(), t.size() - kOpen.size() - kClose.size()))
                  : "";
    }
  }
  return out;
}

// The lines of `text` without the blank ones around them.
inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  if (IsBlank(text)) {
    return out;
  }
  for (auto line : Split(TrimSpace(text), '\n')) {
    out.emplace_back(line);
  }
  return out;
}

inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Every line that a document shows in `shown` is a line of `output`.
inline void ExpectShown(const std::string& shown, const std::string& output,
                        const std::string& where) {
  auto lines = Lines(output);
  for (const auto& line : Lines(shown)) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << where << ": the document shows \"" << line << "\", the programs print:\n"
        << output;
  }
}

// A scratch machine: a temporary folder with a home directory in it, where
// commands run as a reader of the document would type them.
class DocMachine {
 public:
  DocMachine() {
    dir_.WriteFile("home/.profile", "");
    std::string bin = std::filesystem::path(TarnwickBinary()).parent_path().string() + ":" +
                      std::filesystem::path(ServiceBinary()).parent_path().string();
    const char* path = std::getenv("PATH");
    env_ = {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")},
            {"HOME", dir_.Join("home")},
            {"APPDATA", dir_.Join("appdata")},
            {"LAB_API_URL", std::nullopt},
            {"LAB_SESSION_TOKEN", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt}};
  }

  const TempDir& dir() const { return dir_; }
  std::string home() const { return dir_.Join("home"); }
  // Sets (or, with nullopt, removes) a variable for the commands run after.
  void Set(const std::string& name, std::optional<std::string> value) {
    env_[name] = std::move(value);
  }

  // Runs `commands` with bash in the folder; `url`, when given, is the
  // service address in LAB_API_URL.
  ProgramResult Shell(const std::string& commands, const std::string& url = "") const {
    RunOptions o;
    o.dir = dir_.path();
    o.env = env_;
    if (!url.empty()) {
      o.env["LAB_API_URL"] = url;
    }
    o.timeout = std::chrono::seconds(90);
    return RunProgram("/bin/bash", {"-c", commands}, o);
  }

 private:
  TempDir dir_;
  EnvChanges env_;
};

}  // namespace tarnwick::testing
