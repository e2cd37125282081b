#pragma once

#include "linux/hardware/cpu.hpp"
#include "linux/hardware/disk.hpp"
#include "linux/hardware/memory.hpp"
#include "utils/memory.hpp"

#include <optional>

// The value texts of the cpu, ram, swap and disk lines, kept apart from their
// probes so that tests can check each against chosen figures.
String formatCpuValue(Allocator allocator, const CpuInfo& cpu);
String formatRamValue(Allocator allocator, const RamInfo& ram);
String formatSwapValue(Allocator allocator, const std::optional<SwapInfo>& swap);
String formatDiskValue(Allocator allocator, const DiskInfo& disk);
