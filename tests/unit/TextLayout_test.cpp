// Text layouts: the bounds on the text Pango is given, markup that fails without a trace, and
// the measures of wrapped and aligned text.
#include "platform/TextLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Records a failure when create returns null but still hands back the pointer; each test then uses
// one layout for all of its cases.
std::unique_ptr<TextLayout> new_layout()
{
    std::unique_ptr<TextLayout> layout(TextLayout::create());
    EXPECT_NE(layout, nullptr);
    return layout;
}

// Concatenates unit the given number of times; zero times gives the empty string.
std::string repeated(const std::string& unit, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; i++) {
        text += unit;
    }
    return text;
}

struct text_case_t {
    const char* name;
    std::string text;
    const char* message; // null: accepted
};

// Byte positions in the messages count from 1, so "ab\xff" fails at byte 3. A run of 65 marks
// after "xy" is reported at byte 3, where the run starts. A zero byte is refused here although
// text_is_utf8 accepts it. The last case holds 4000 marks in 8100 bytes, but no run is longer than
// 40, so only marks in a row are limited.
TEST(TextLayout, ChecksTextBeforePangoSeesIt)
{
    const std::string ACUTE = "\xcc\x81"; // U+0301, a combining mark
    const text_case_t CASES[] = {
        {"plain", "Zoë Lee", nullptr},
        {"empty", "", nullptr},
        {"longest", std::string(TextLayout::MAX_TEXT_BYTES, 'a'), nullptr},
        {"too long", std::string(TextLayout::MAX_TEXT_BYTES + 1, 'a'), "text too long: 65537 bytes (at most 65536)"},
        {"stray byte", "ab\xff" "c", "text is not valid UTF-8 at byte 3"},
        {"cut sequence", "abc\xc3", "text is not valid UTF-8 at byte 4"},
        {"zero byte", std::string("a\0b", 3), "text is not valid UTF-8 at byte 2"},
        {"overlong form", "\xc0\xaf", "text is not valid UTF-8 at byte 1"},
        {"most marks", "xy" + repeated(ACUTE, TextLayout::MAX_COMBINING_MARKS), nullptr},
        {"too many marks", "xy" + repeated(ACUTE, TextLayout::MAX_COMBINING_MARKS + 1),
         "text has more than 64 combining marks in a row at byte 3"},
        {"marks in short runs", repeated("a" + repeated(ACUTE, 40), 100), nullptr},
    };
    std::unique_ptr<TextLayout> layout = new_layout();
    for (const text_case_t& c : CASES) {
        // Cleared for each case so that a failing case shows only the message its own check wrote.
        char message[TextLayout::MESSAGE_SIZE] = "";
        bool ok = layout->check_text(c.text.data(), c.text.size(), message);
        EXPECT_EQ(ok, c.message == nullptr) << c.name;
        if (c.message) {
            EXPECT_STREQ(message, c.message) << c.name;
        }
    }
}

TEST(TextLayout, FailedMarkupChangesNothing)
{
    std::unique_ptr<TextLayout> layout = new_layout();
    char message[TextLayout::MESSAGE_SIZE];
    // The markup is 3 + 4 + 4 + 6 = 17 bytes; the text and size it gives are the baseline that
    // every failing case below must leave in place.
    ASSERT_TRUE(layout->set_markup("<b>kept</b> words", 17, message));
    double width = 0, height = 0;
    layout->get_size(&width, &height);

    std::string families;
    // The loop runs from 0 through MAX_MARKUP_FAMILIES inclusive, so it makes one span more than
    // the limit allows.
    for (int i = 0; i <= TextLayout::MAX_MARKUP_FAMILIES; i++) {
        families += "<span font_family=\"F" + std::to_string(i) + "\">x</span>";
    }
    // The UTF-8 and combining-mark cases fail with the text checker's message, not an
    // invalid-markup one. Each "&#769;" is expanded before marks are counted, so the first of the
    // 65 marks is byte 2 of the parsed text, right after "a".
    const text_case_t CASES[] = {
        {"unclosed", "<b>open", nullptr},
        {"unknown tag", "<blink>x</blink>", nullptr},
        {"bad attribute", "<span colour=\"red\">x</span>", nullptr},
        {"not UTF-8", "<i>\xff</i>", "text is not valid UTF-8 at byte 4"},
        {"too many families", families, "invalid markup: more than 32 font families"},
        {"font too large", "<span font=\"Sans 20000px\">x</span>", "invalid markup: font size must be at most 10000 px"},
        {"size too large", "<span size=\"8000000\">x</span>", "invalid markup: font size must be at most 10000 px"},
        {"marks from entities", "a" + repeated("&#769;", 65),
         "text has more than 64 combining marks in a row at byte 2"},
    };
    for (const text_case_t& c : CASES) {
        message[0] = '\0';
        EXPECT_FALSE(layout->set_markup(c.text.data(), c.text.size(), message)) << c.name;
        if (c.message) {
            EXPECT_STREQ(message, c.message) << c.name;
        } else {
            // Cases without an expected message need only start with "invalid markup: "; rfind
            // from position 0 tests for that prefix.
            EXPECT_EQ(std::string(message).rfind("invalid markup: ", 0), 0u) << c.name << ": " << message;
        }
        // After every failure, both the stripped text and the measured size are still those of the
        // accepted markup.
        EXPECT_STREQ(layout->text(), "kept words") << c.name;
        double w = 0, h = 0;
        layout->get_size(&w, &h);
        EXPECT_EQ(w, width) << c.name;
        EXPECT_EQ(h, height) << c.name;
    }
}

TEST(TextLayout, FontSizesAreBounded)
{
    std::unique_ptr<TextLayout> layout = new_layout();
    char message[TextLayout::MESSAGE_SIZE];
    EXPECT_TRUE(layout->set_font("Sans 10000px", message));
    // A size without "px" is in points: 7500 pt is 7500 * 96 / 72 = 10000 px, exactly the limit,
    // while 7501 pt comes to about 10001.3 px and is refused.
    EXPECT_TRUE(layout->set_font("Sans 7500", message)); // 10000 px at 96 per inch
    EXPECT_FALSE(layout->set_font("Sans 7501", message));
    EXPECT_STREQ(message, "font size must be at most 10000 px");
    EXPECT_TRUE(layout->set_font("Sans Bold", message)) << "no size: the default size";
}

TEST(TextLayout, WrapsWithinTheWidthAndAligns)
{
    std::unique_ptr<TextLayout> layout = new_layout();
    // With no width set, 20 copies of a 21-byte phrase stay on one line. After set_width(150),
    // every line fits within 150, and the height stays within one unit per line of the single
    // line's height times the line count.
    std::string text = repeated("words of a statement ", 20);
    layout->set_text(text.data(), text.size());
    double width = 0, height = 0;
    layout->get_size(&width, &height);
    EXPECT_EQ(layout->line_count(), 1);
    double one_line = height;

    layout->set_width(150);
    layout->get_size(&width, &height);
    EXPECT_LE(width, 150);
    EXPECT_GE(layout->line_count(), 10);
    EXPECT_NEAR(height, one_line * layout->line_count(), layout->line_count());

    // The caret before the first character moves with the alignment.
    double x = 0, y = 0, caret_height = 0;
    layout->set_text("ab", 2);
    layout->set_alignment(TextLayout::ALIGN_RIGHT);
    // The width of 150 set above still applies, so with right alignment the end of "ab" lies near
    // 150, and with left alignment the start lies at 0.
    layout->cursor_at(2, &x, &y, &caret_height);
    EXPECT_NEAR(x, 150, 0.5) << "right: the line ends at the width";
    layout->set_alignment(TextLayout::ALIGN_LEFT);
    layout->cursor_at(0, &x, &y, &caret_height);
    EXPECT_EQ(x, 0);
}

// serial changes only when the layout is made again. The first context and a translated one reuse
// the layout; a scale of 2 or other font options produce a new one, and drawing again at the same
// scale keeps it.
TEST(TextLayout, LaysOutAgainOnlyForAnotherContext)
{
    std::unique_ptr<TextLayout> layout = new_layout();
    std::string text = repeated("a statement of a task ", 10);
    layout->set_text(text.data(), text.size());
    layout->set_width(200);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
    cairo_t* cr = cairo_create(surface);

    unsigned before = layout->serial();
    layout->draw(cr);
    EXPECT_EQ(layout->serial(), before) << "a window's context is the one measures are made for";
    cairo_translate(cr, 30, 40);
    layout->draw(cr);
    EXPECT_EQ(layout->serial(), before) << "a translation changes nothing";
    cairo_scale(cr, 2, 2);
    layout->draw(cr);
    unsigned scaled = layout->serial();
    EXPECT_NE(scaled, before) << "hinting differs at another scale";
    layout->draw(cr);
    EXPECT_EQ(layout->serial(), scaled);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    layout->draw(cr);
    EXPECT_NE(layout->serial(), scaled) << "other font options";

    // The context is destroyed before the surface it draws on.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace
