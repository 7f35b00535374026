-- Text layouts and the task's own fonts: a font loaded from the archive is found by the family
-- name in its file, also when an installed font has that name, and characters it lacks come
-- from installed fonts. The test fonts are monospaced; the installed fonts of those names, or
-- the fallback for a name nothing has, are not.
-- test-font: TavrelTestMono.ttf DejaVuSerif.ttf

local function is_monospaced(layout)
    layout:set_text("iiii")
    local narrow = layout:get_size()
    layout:set_text("MMMM")
    local wide = layout:get_size()
    return narrow == wide
end

local function layout_in(font)
    local layout = application:create_text_layout()
    layout:set_font(font)
    return layout
end

local function ink_width(layout)
    local _, _, width = layout:get_ink_extents()
    return width
end

function setup()
    local early = layout_in("Tavrel Test Mono 20px")
    check(not is_monospaced(early), "before loading, the family is unknown")
    local serif = layout_in("DejaVu Serif 20px")
    check(not is_monospaced(serif), "the installed DejaVu Serif is proportional")

    application:load_custom_font("Test", "TavrelTestMono.ttf")
    check(is_monospaced(early), "a layout made before the load finds the font")
    check(is_monospaced(layout_in("Tavrel Test Mono 20px")), "a new layout finds it by its family name")
    check(is_monospaced(layout_in("Tavrel Test Mono Bold 20px")), "a style the file lacks comes from it too")

    application:load_custom_font("Serif", "DejaVuSerif.ttf")
    check(is_monospaced(serif), "the task's DejaVu Serif comes ahead of the installed one")
    application:load_custom_font("Serif again", "DejaVuSerif.ttf")
    check(is_monospaced(layout_in("DejaVu Serif 20px")), "loading the same file again changes nothing")

    -- Cairo's own font selection finds it too, once layouts have set fonts up.
    local cr = Cairo.context_create(Cairo.image_surface_create("argb32", 8, 8))
    cr:select_font_face("Tavrel Test Mono")
    cr:set_font_size(20)
    check_eq(cr:text_extents("iiii").x_advance, cr:text_extents("MMMM").x_advance,
        "select_font_face finds the task's font by its family")

    -- The test font has only ASCII: Hebrew comes from the installed sans-serif font.
    local fallback = layout_in("Tavrel Test Mono 20px")
    fallback:set_text("שלום")
    local sans = layout_in("DejaVu Sans 20px")
    sans:set_text("שלום")
    check(ink_width(fallback) > 0 and ink_width(fallback) == ink_width(sans),
        "missing characters come from the installed sans-serif font")
    finish()
end
