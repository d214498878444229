#ifndef TSQ_TESTING_FILE_CONTENTS_H_
#define TSQ_TESTING_FILE_CONTENTS_H_

#include <fstream>
#include <sstream>
#include <string>

namespace tsq_testing {

// The whole file at |path| as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Replaces the file at |path| with |data|, creating it when missing.
inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace tsq_testing

#endif  // TSQ_TESTING_FILE_CONTENTS_H_
