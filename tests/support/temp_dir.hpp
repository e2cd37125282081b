#pragma once

#include <string>
#include <string_view>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }
    // Absolute path of `relative` inside the directory.
    std::string at(std::string_view relative) const;
    // Writes a file (creating parent directories) and returns its path.
    std::string write(std::string_view relative, std::string_view content, unsigned mode = 0644) const;
    std::string mkdir(std::string_view relative) const;
    std::string symlink(std::string_view target, std::string_view relative) const;

private:
    std::string path_;
};

std::string readWholeFile(const std::string& path);
