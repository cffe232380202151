// SPDX-License-Identifier: LGPL-2.1-or-later
// What a library error says, taken apart: its message, file and function lines.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>

namespace raised {

struct Report {
  std::string message;   // the "msg: " text, "" when nothing was raised
  std::string file;
  std::string function;
  bool hasLine = false;
};

inline std::string field(const std::string& report, const std::string& name, const std::string& next) {
  const std::size_t begin = report.find(name);
  if (begin == std::string::npos) return {};
  const std::size_t from = begin + name.size();
  const std::size_t end = next.empty() ? report.find('\n', from) : report.find(next, from);
  return report.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

inline Report by(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    return {field(text, "msg: ", "\nfile: "), field(text, "\nfile: ", ""), field(text, "\nfunction: ", ""),
            text.find("\nline: ") != std::string::npos && text.back() == '\n'};
  }
  return {};
}

// The message of a failed step: the step, then the code's description and an empty line.
inline std::string step(const std::string& name, const std::string& description) {
  return name + "\nHRESULT: " + description + "\n\n";
}

}  // namespace raised
