#pragma once

#include "support/temp_dir.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

// One node of a fixture tree: a directory, a file with its content, or a
// link with its target exactly as given.
struct TreeNode {
    enum Kind { dir, file, link } kind;
    std::string_view path;
    std::string_view text = {};
};

inline void buildTree(const TempDir& root, std::string_view base, std::initializer_list<TreeNode> nodes) {
    root.mkdir(base);
    for (const TreeNode& node : nodes) {
        const std::string path = std::string(base) + "/" + std::string(node.path);
        switch (node.kind) {
        case TreeNode::dir: root.mkdir(path); break;
        case TreeNode::file: root.write(path, node.text); break;
        case TreeNode::link: root.symlink(node.text, path); break;
        }
    }
}
