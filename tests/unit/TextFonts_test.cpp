// The fonts of text layouts: the task's font files kept in anonymous memory, once each, and
// found by their family name ahead of installed fonts.
#include "platform/TextFonts.h"
#include "platform/TextLayout.h"

#include "fs_test_helpers.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string FONT_DIR = TAVREL_TEST_FONT_DIR;

// Where the descriptors of the process that hold font copies point.
std::vector<std::string> font_copies()
{
    std::vector<std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.find("tavrel-font") != std::string::npos) {
            targets.push_back(target);
        }
    }
    return targets;
}

bool monospaced(const char* font)
{
    std::unique_ptr<TextLayout> layout(TextLayout::create());
    char message[TextLayout::MESSAGE_SIZE];
    EXPECT_TRUE(layout->set_font(font, message));
    double narrow = 0, wide = 0, height = 0;
    layout->set_text("iiii", 4);
    layout->get_size(&narrow, &height);
    layout->set_text("MMMM", 4);
    layout->get_size(&wide, &height);
    return narrow == wide;
}

// As the program starts a task that makes layouts: Pango and fontconfig's configuration are
// loaded ahead while the task adds its fonts; the map made afterwards still puts them first.
TEST(TextFonts, KeepsEachFileOnceInMemoryWithoutAName)
{
    text_fonts_load_ahead();
    std::string mono = fs_test::read_file(FONT_DIR + "/TavrelTestMono.ttf");
    std::string serif = fs_test::read_file(FONT_DIR + "/DejaVuSerif.ttf");
    size_t before = font_copies().size();

    ASSERT_TRUE(text_fonts_add_file(VFS::FileView("mono.ttf", mono.data(), mono.size())));
    std::string again = mono; // the same bytes elsewhere, under another name
    ASSERT_TRUE(text_fonts_add_file(VFS::FileView("copy.ttf", again.data(), again.size())));
    EXPECT_EQ(font_copies().size(), before + 1) << "the same bytes are kept once";
    ASSERT_TRUE(text_fonts_add_file(VFS::FileView("serif.ttf", serif.data(), serif.size())));

    std::vector<std::string> copies = font_copies();
    EXPECT_EQ(copies.size(), before + 2);
    for (const std::string& target : copies) {
        // Anonymous memory: the link names no file of any file system.
        EXPECT_EQ(target.rfind("/memfd:tavrel-font", 0), 0u) << target;
    }

    ASSERT_NE(text_fonts_map(), nullptr);
    EXPECT_TRUE(monospaced("Tavrel Test Mono 20px"));
    EXPECT_TRUE(monospaced("DejaVu Serif 20px")) << "the task's font comes ahead of the installed one";
    EXPECT_FALSE(monospaced("DejaVu Sans 20px"));
}

TEST(TextFonts, LogsAFileThatIsNoFontAndGoesOn)
{
    ASSERT_NE(text_fonts_map(), nullptr);
    std::string notes = "these are notes, not a font";
    LogCapture capture;
    EXPECT_TRUE(text_fonts_add_file(VFS::FileView("notes.txt", notes.data(), notes.size())));
    std::string log = capture.take();
    EXPECT_NE(log.find("A font of the task cannot be used in text layouts: fontconfig cannot read it"),
              std::string::npos)
        << log;
    EXPECT_FALSE(monospaced("DejaVu Sans 20px")) << "layouts still work";
}

TEST(TextFonts, ScriptsThatMakeLayoutsAreToldByTheirSource)
{
    struct files_case_t {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
        bool makes_layouts;
    };
    const files_case_t CASES[] = {
        {"no files", {}, false},
        {"the call in a script among others",
         {{"main.lua", "function setup() end"},
          {"lib/ui.lua", "local l = application:create_text_layout('x')"},
          {"a.png", ""}},
         true},
        {"the name in a file that is no script", {{"main.lua", "x = 1"}, {"notes.txt", "create_text_layout"}}, false},
        {"a script's name ending otherwise", {{"main.lua.bak", "create_text_layout"}}, false},
        {"the name cut short", {{"main.lua", "create_text_layou"}}, false},
    };
    for (const files_case_t& c : CASES) {
        SCOPED_TRACE(c.what);
        VFS vfs(nullptr);
        for (const auto& file : c.files) {
            ASSERT_TRUE(vfs.set_file_data(file.first, file.second, strlen(file.second), nullptr));
        }
        EXPECT_EQ(text_fonts_scripts_make_layouts(vfs), c.makes_layouts);
    }
}

} // namespace
