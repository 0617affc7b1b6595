// The webview's paint choice: the user's setting stands, a GPU render node keeps the engine's
// default, and a machine without one paints on the CPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paint_mode.hpp"
#include "support/temp_env.hpp"

using namespace zelvora_lab::platform;
namespace fs = std::filesystem;

TEST(PaintMode, ChoiceFollowsTheSettingThenTheRenderNode) {
    EXPECT_EQ(choose_painting(nullptr, false), PaintChoice::cpu);
    EXPECT_EQ(choose_painting(nullptr, true), PaintChoice::gpu);
    // Any value the user set is theirs, "0" and empty included.
    for (const char* set : {"1", "0", ""}) {
        EXPECT_EQ(choose_painting(set, false), PaintChoice::kept) << set;
        EXPECT_EQ(choose_painting(set, true), PaintChoice::kept) << set;
    }
}

TEST(PaintMode, OnlyAnOpenableRenderNodeCounts) {
    zl_test::TempDir dir;
    const fs::path dri = dir.path() / "dri";
    EXPECT_FALSE(has_gpu_render_node(dri.string())) << "no folder";
    fs::create_directory(dri);
    EXPECT_FALSE(has_gpu_render_node(dri.string())) << "empty folder";
    std::ofstream(dri / "card0") << "";
    std::ofstream(dri / "renderD") << "";
    std::ofstream(dri / "renderDx1") << "";
    fs::create_directory(dri / "renderD129"); // a folder does not open for writing
    EXPECT_FALSE(has_gpu_render_node(dri.string())) << "no render node among the entries";
    std::ofstream(dri / "renderD128") << "";
    EXPECT_TRUE(has_gpu_render_node(dri.string()));
}
