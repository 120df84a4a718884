// A file to be read by one of the loaders (fonts, images, sounds).
#pragma once
#include <string>

class InputStream {
 public:
  explicit InputStream(const std::string& path) : path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
