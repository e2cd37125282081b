// The module table: each kind's formatter under its own row, the default
// list in table order with each label in yellow.
#include "main/modules.hpp"

#include "ascii/colors.hpp"
#include "support/memory.hpp"

#include <gtest/gtest.h>

namespace {

class ModuleTable : public TrackedTest {};

TEST_F(ModuleTable, TableIsIndexedByModuleType) {
    // custom is the one entry whose line does not depend on the machine
    auto line = moduleKind(ModuleType::custom).format(allocator, "k", Yellow);
    EXPECT_EQ(std::get<Line>(*line), "\x1b[33mk\x1b[0m");
    for (const ModuleKind& kind : module_kinds) EXPECT_NE(kind.format, nullptr);
    EXPECT_EQ(default_module_count, 14u);
}

TEST_F(ModuleTable, DefaultLocaleUsesItsLabelInYellow) {
    // Locale is last in the default order
    auto result = defaultModuleCall(ModuleType::locale).run(allocator);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::get<Line>(*result).rfind("\x1b[33mLocale:\x1b[0m ", 0), 0u);
    auto first = defaultModuleCall(ModuleType::os).run(allocator);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::get<Line>(*first).rfind("\x1b[33mOS:\x1b[0m ", 0), 0u);
}

// The shell's child is the one wait that starts before any worker; its
// halves make the line its formatter makes.
TEST_F(ModuleTable, OnlyTheShellStartsEarly) {
    for (const ModuleKind& kind : module_kinds)
        EXPECT_EQ(static_cast<bool>(kind.early), kind.type == ModuleType::shell) << moduleTypeName(kind.type);
    const ModuleCall call = defaultModuleCall(ModuleType::shell);
    ASSERT_TRUE(call.early);
    EXPECT_EQ(call.format, &getFormattedShellInfo);
}

} // namespace
