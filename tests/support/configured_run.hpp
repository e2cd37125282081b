#pragma once

#include "support/temp_dir.hpp"

#include <string>

// The configuration of a configured run, in `home`: a picture of its own, a
// header colour, a custom line with a key beyond ASCII, and modules under
// keys and colours of their own, the slow kinds that run ahead among them.
inline void writeConfiguredRun(const TempDir& home) {
    const std::string picture = home.write("logo.txt", "ab\ncd\n");
    home.write(".config/kestrion/config.json", R"({"ascii_abs_path": ")" + picture + R"(",
        "username_hostname_color": "#5f87ff",
        "modules": [
          {"type": "custom", "key": "\u2500\u2500", "key_color": "#808080"},
          {"type": "os", "key": "Distro", "key_color": "#ffaa00"},
          {"type": "shell", "key": "Sh", "key_color": "#ffaa00"},
          {"type": "cpu", "key": "Processor", "key_color": "#00ff7f"},
          {"type": "gpu", "key": "Graphics", "key_color": "#00ff7f"},
          {"type": "ram", "key": "Memory", "key_color": "#00ff7f"},
          {"type": "disk", "key": "Disk", "key_color": "#00ff7f"},
          {"type": "net", "key": "IP", "key_color": "#00ff7f"},
          {"type": "packages", "key": "Pkgs", "key_color": "#00ff7f"}
        ]})");
}
