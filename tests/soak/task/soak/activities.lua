-- Soak test activities: what a participant's session and a task's life do to the runtime,
-- one small step at a time. Soak.run_one_activity picks the next step from the plan stream.

local config
local plan    -- decides which activity runs next and its parameters: the repeatable part
local noise   -- content that does not steer the sequence (JSON values, colours)
local window  -- the current window object
local base = application:get_base_directory()

-- ---- Scene shown by the draw functions --------------------------------------------------------

local scene = {
    balls = {},        -- animation id -> {x, y, r, red, green, blue}
    picture = nil,     -- a surface made by the surface activity, or nil
    custom_face = nil, -- the last custom font loaded from the chained archive, or nil
    make_in_draw = nil -- a make_window_* call to issue from inside the draw function
}

local function invalidate_ball(ball)
    window:invalidate({left = ball.x - ball.r - 2, top = ball.y - ball.r - 2,
        width = 2 * ball.r + 4, height = 2 * ball.r + 4})
end

local function sorted_ids(t)
    local ids = {}
    for id in pairs(t) do
        ids[#ids + 1] = id
    end
    table.sort(ids)
    return ids
end

-- The fullscreen methods take no size.
local function call_window_method(method, width, height)
    if method:find("fullscreen", 1, true) then
        return application[method](application)
    end
    return application[method](application, width, height)
end

-- What every draw function does first: a pending mode change and an armed error.
local function draw_prologue(cr)
    local make = scene.make_in_draw
    if make then
        scene.make_in_draw = nil
        Soak.check_eq(call_window_method(make.method, make.width, make.height), true, make.method .. " in draw")
        Soak.count("make window in draw")
    end
    Soak.fail_if_armed("draw")
end

local function draw_balls(cr)
    for _, id in ipairs(sorted_ids(scene.balls)) do
        local b = scene.balls[id]
        cr:set_source_rgb(b.red, b.green, b.blue)
        cr:arc(b.x, b.y, b.r, 0, 2 * math.pi)
        cr:fill()
    end
end

local function draw_label(cr, text, face)
    cr:set_source_rgb(1, 1, 1)
    if face then
        cr:set_font_face(face)
    else
        cr:select_font_face("sans", "normal", "bold")
    end
    cr:set_font_size(16)
    cr:move_to(12, 28)
    cr:show_text(text)
end

local function make_gradient_draw(style)
    return function(cr)
        local gradient = Cairo.pattern_create_linear(0, 0, window:get_width(), window:get_height())
        gradient:add_color_stop_rgb(0, style.red, 0.2, 0.3)
        gradient:add_color_stop_rgb(1, 0.1, style.green, 0.4)
        cr:set_source(gradient)
        cr:paint()
        draw_prologue(cr)
        draw_balls(cr)
        if scene.picture then
            cr:set_source(scene.picture, 40, 60)
            cr:paint_with_alpha(0.6)
        end
        draw_label(cr, "soak " .. style.name, scene.custom_face)
    end
end

local function make_group_draw(style)
    return function(cr)
        cr:set_source_rgb(0.05, 0.05, style.green)
        cr:paint()
        draw_prologue(cr)
        cr:push_group()
        draw_balls(cr)
        cr:pop_group_to_source()
        cr:paint_with_alpha(0.8)
        cr:save()
        cr:set_dash({6, 3}, style.red * 4)
        cr:set_line_width(2)
        cr:set_source_rgb(1, 1, 0)
        cr:rectangle(8, 8, window:get_width() - 16, window:get_height() - 16)
        cr:stroke()
        cr:restore()
        local x1, y1, x2, y2 = cr:clip_extents()
        Soak.check(x2 >= x1 and y2 >= y1, "clip extents are ordered")
        draw_label(cr, "group " .. style.name)
    end
end

local function make_plain_draw(style)
    return function(cr)
        cr:set_source_rgb(style.red, style.green, 0.5)
        cr:paint()
        draw_prologue(cr)
        draw_balls(cr)
    end
end

local DRAW_MAKERS = {make_gradient_draw, make_group_draw, make_plain_draw}

-- ---- Handlers -------------------------------------------------------------------------------
-- Input handlers cannot fire without input (the dummy video driver has none); they are still
-- installed and replaced, which is what a task does with them.

local INPUT_SETTERS = {
    {"set_mouse_move_handler", "mouse move"},
    {"set_mouse_down_handler", "mouse down"},
    {"set_mouse_up_handler", "mouse up"},
    {"set_key_down_handler", "key down"},
    {"set_key_up_handler", "key up"},
    {"set_text_input_handler", "text input"},
    {"set_size_change_handler", "size change"},
}

local function install_input_handler(setter)
    local seen = {name = setter[2], calls = 0}
    window[setter[1]](window, function()
        seen.calls = seen.calls + 1
        Soak.count("handled " .. seen.name)
        Soak.fail_if_armed(seen.name)
    end)
end

-- What a window gets, drawn from the plan when the activity runs, so that a window made
-- later (from an idle function) leaves the plan's sequence as it is.
local function window_choices()
    return {draw = plan:int(1, #DRAW_MAKERS), style = plan:int(1, 1000), interval = plan:int(15, 40)}
end

local function install_draw_func(choices)
    local style = {name = "v" .. choices.style, red = noise:next(), green = noise:next()}
    window:set_draw_func(DRAW_MAKERS[choices.draw](style))
end

local function on_close_request()
    Soak.count("close request handled")
    Soak.fail_if_armed("close")
end

local function install_timer(choices)
    window:set_timer(choices.interval, function()
        Soak.fail_if_armed("timer")
        Soak.scheduler_tick()
    end)
end

-- Everything a new window needs: a new window object starts without handlers or timer.
local function install_window(choices)
    window = application:get_window()
    Soak.window = window
    install_draw_func(choices)
    for _, setter in ipairs(INPUT_SETTERS) do
        install_input_handler(setter)
    end
    window:set_close_handler(on_close_request)
    install_timer(choices)
end

-- ---- Animations -----------------------------------------------------------------------------

local animations = {}     -- id -> {handle = h, requests = {reason -> true}}: the endings asked for
local next_animation_id = 0
local started_animations, completed_animations = 0, 0

local function on_animation_done(id, reason)
    local a = animations[id]
    if not Soak.check(a ~= nil, "animation " .. id .. " completes once") then
        return
    end
    animations[id] = nil
    completed_animations = completed_animations + 1
    Soak.count("animation " .. reason)
    Soak.check(reason == "finished" or a.requests[reason],
        string.format("animation %d ended %s, which was not asked for", id, reason))
    local ball = scene.balls[id]
    scene.balls[id] = nil
    if ball and reason ~= "canceled" then
        invalidate_ball(ball)
    end
    Soak.fail_if_armed("animation completion")
end

local function start_animation()
    next_animation_id = next_animation_id + 1
    local id = next_animation_id
    local duration = plan:int(20, 900)
    local w, h = window:get_width(), window:get_height()
    local ball = {x = 30, y = 30, r = plan:int(4, 30), red = noise:next(), green = noise:next(), blue = noise:next()}
    local from_x, from_y = plan:int(0, w), plan:int(0, h)
    local to_x, to_y = plan:int(0, w), plan:int(0, h)
    local last = -1
    local with_tick = plan:chance(0.85)
    local tick = nil
    if with_tick then
        tick = function(progress)
            Soak.check(progress >= last and progress >= 0 and progress <= 1, "progress rises within [0, 1]")
            last = progress
            invalidate_ball(ball)
            ball.x = from_x + (to_x - from_x) * progress
            ball.y = from_y + (to_y - from_y) * progress
            invalidate_ball(ball)
            Soak.fail_if_armed("animation tick")
        end
        scene.balls[id] = ball
    end
    animations[id] = {requests = {}}
    started_animations = started_animations + 1
    animations[id].handle = window:start_animation_timer(duration, tick, function(reason)
        on_animation_done(id, reason)
    end)
end

-- Which animations are still running depends on the machine's speed: one number is drawn
-- whether there is one or not.
local function pick_live_animation()
    local x = plan:next()
    local ids = sorted_ids(animations)
    if #ids == 0 then
        return nil
    end
    return ids[1 + math.floor(x * #ids)]
end

local function end_animation(method, ending)
    local id = pick_live_animation()
    if not id then
        return
    end
    local a = animations[id]
    a.requests[ending] = true
    window[method](window, a.handle)
end

-- The window's animations end with "canceled" when it is replaced or on kill_all_animations.
local function expect_all_canceled()
    for _, a in pairs(animations) do
        a.requests.canceled = true
    end
end

function Soak.kill_all_animations()
    expect_all_canceled()
    window:kill_all_animations()
end

-- ---- Windows --------------------------------------------------------------------------------

local CREATE_METHODS = {"create_window_size_border", "create_window_size_border_resizable", "create_window_size",
    "create_window_fullscreen"}
local MAKE_METHODS = {"make_window_size_border", "make_window_size_border_resizable", "make_window_size",
    "make_window_fullscreen"}

local function window_size()
    return plan:int(320, 900), plan:int(240, 700)
end

local function recreate_window(method, width, height, choices)
    local old = window
    expect_all_canceled()
    call_window_method(method, width, height)
    install_window(choices)
    Soak.check(not rawequal(old, window), "a new window object")
    local ok, message = pcall(old.get_width, old)
    Soak.check(not ok and tostring(message):find("Invalid window reference", 1, true) ~= nil,
        "the replaced window object is dead: " .. tostring(message))
    if method ~= "create_window_fullscreen" then
        Soak.check_eq(window:get_width(), width, method .. " width")
    end
end

local function window_recreation()
    local method = plan:pick(CREATE_METHODS)
    local width, height = window_size()
    local choices = window_choices()
    return function()
        if Soak.finishing then -- queued as an idle function before the time was up
            return
        end
        recreate_window(method, width, height, choices)
    end
end

local function remake_window()
    local method = plan:pick(MAKE_METHODS)
    local width, height = window_size()
    if plan:chance(0.3) then
        scene.make_in_draw = {method = method, width = width, height = height}
        window:invalidate()
        return
    end
    Soak.check_eq(call_window_method(method, width, height), true, method)
    Soak.check_eq(application:get_window(), window, method .. " keeps the window object")
    if method ~= "make_window_fullscreen" then
        Soak.check_eq(window:get_height(), height, method .. " height")
    end
end

local function query_window()
    Soak.check(window:get_width() > 0 and window:get_height() > 0, "window size")
    Soak.check_eq(type(window:is_fullscreen()), "boolean", "is_fullscreen")
    window:invalidate({left = plan:int(-50, 500), top = plan:int(-50, 500), width = plan:int(0, 300),
        height = plan:int(0, 300)})
    window:invalidate({})
    if plan:chance(0.5) then
        window:start_text_input()
    else
        window:stop_text_input()
    end
    Soak.check_eq(type(window:is_text_input_active()), "boolean", "is_text_input_active")
end

-- ---- Surfaces, patterns and paths ---------------------------------------------------------------

local FORMATS = {"argb32", "rgb24", "a8", "a1"}

local function draw_on_surface(cr, w, h)
    local radial = Cairo.pattern_create_radial(w / 2, h / 2, 1, w / 2, h / 2, math.max(w, h) / 2)
    radial:add_color_stop_rgba(0, noise:next(), noise:next(), noise:next(), 1)
    radial:add_color_stop_rgba(1, 0, 0, 0, 0.2)
    cr:set_source(radial)
    cr:paint()
    cr:set_source_rgba(1, 1, 1, 0.7)
    cr:move_to(0, 0)
    cr:curve_to(w, 0, 0, h, w, h)
    cr:rel_line_to(-w / 3, 0)
    cr:close_path()
    local path = cr:copy_path()
    cr:fill()
    cr:translate(w / 4, h / 4)
    cr:scale(0.5, 0.5)
    cr:append_path(path)
    cr:set_line_width(3)
    cr:stroke()
    local count = 0
    for _ in path:each() do
        count = count + 1
    end
    Soak.check(count >= 3, "a copied path has its elements")
end

local function make_surfaces()
    local format = plan:pick(FORMATS)
    local w, h = plan:int(1, 300), plan:int(1, 300)
    local surface = Cairo.image_surface_create(format, w, h)
    local cr = Cairo.context_create(surface)
    draw_on_surface(cr, w, h)
    surface:flush()
    local bytes, stride = surface:get_data()
    Soak.check_eq(#bytes, stride * h, "surface data size")
    Soak.check_eq(stride, Cairo.format_stride_for_width(format, w), "surface stride")

    local copy = Cairo.image_surface_create_from_data(bytes, format, w, h, stride)
    local similar = Cairo.surface_create_similar(copy, "color-alpha", w + 1, h + 1)
    local scr = Cairo.context_create(similar)
    scr:set_source(Cairo.pattern_create_for_surface(copy))
    scr:paint()
    if format == "argb32" or format == "rgb24" then
        scene.picture = plan:chance(0.5) and surface or similar
    end
    if plan:chance(0.2) then
        copy:finish()
        local dead = Cairo.context_create(copy) -- drawing on a finished surface does nothing
        dead:paint()
    end
end

local PNG_DIR = base .. "soak_tmp/"

local function save_png()
    local surface = Cairo.image_surface_create(plan:pick({"argb32", "rgb24"}), plan:int(1, 200), plan:int(1, 200))
    local cr = Cairo.context_create(surface)
    draw_on_surface(cr, surface:get_width(), surface:get_height())
    local path = PNG_DIR .. "picture_" .. plan:int(1, 3) .. ".png"
    application:save_image_png(surface, path)
    local file = io.open(path, "rb")
    if Soak.check(file ~= nil, "the PNG file exists") then
        Soak.check_eq(file:read(8), "\137PNG\r\n\26\n", "PNG signature")
        file:close()
    end
    os.remove(path)
end

-- ---- Fonts ----------------------------------------------------------------------------------

local SLANTS = {"normal", "italic", "oblique"}
local WEIGHTS = {"normal", "bold"}

-- Scaled fonts of several sizes, used and dropped: cairo keeps the last few hundred dropped
-- ones for reuse, so a steady flow of them also turns that cache over.
local function toy_and_scaled_fonts()
    local face = Cairo.toy_font_face_create(plan:pick({"sans", "serif", "monospace"}), plan:pick(SLANTS),
        plan:pick(WEIGHTS))
    local options = Cairo.font_options_create()
    options:set_hint_style(plan:pick({"default", "none", "slight", "full"}))
    local first_size = plan:int(6, 64)
    local font
    for size = first_size, first_size + 7 do
        local matrix = Cairo.matrix_create()
        matrix:scale(size, size)
        font = Cairo.scaled_font_create(face, matrix, Cairo.matrix_create(), options)
        local extents = font:text_extents("Soak " .. size)
        Soak.check(extents.x_advance > 0, "text has an advance")
    end
    local glyphs, clusters = font:text_to_glyphs(0, 40, "glyphs")
    Soak.check_eq(#glyphs, 6, "one glyph per character")
    local surface = Cairo.image_surface_create("a8", 200, 100)
    local cr = Cairo.context_create(surface)
    cr:set_scaled_font(font)
    cr:show_glyphs(glyphs)
    cr:show_text_glyphs("glyphs", glyphs, clusters)
    Soak.check(cr:font_extents().height > 0, "font extents")
end

-- A new face each time: cairo asks for each glyph once per face and size, so an armed
-- callback is sure to be called.
local function user_font_face()
    return Cairo.user_font_face_create{
        init = function(scaled_font, cr, extents)
            Soak.fail_if_armed("user font init")
            extents.ascent = 0.8
            extents.descent = 0.2
        end,
        render_glyph = function(scaled_font, glyph, cr, extents)
            Soak.fail_if_armed("user font render_glyph")
            cr:rectangle(0.1, -0.1 - (glyph % 7) / 10, 0.6, 0.1 + (glyph % 7) / 10)
            cr:fill()
            extents.x_advance = 0.8
        end,
        unicode_to_glyph = function(scaled_font, codepoint)
            Soak.fail_if_armed("user font unicode_to_glyph")
            return codepoint
        end,
        text_to_glyphs = function(scaled_font, text, want_clusters)
            Soak.fail_if_armed("user font text_to_glyphs")
            return nil
        end,
    }
end

local function draw_with_user_font()
    local surface = Cairo.image_surface_create("argb32", 160, 40)
    local cr = Cairo.context_create(surface)
    cr:set_font_face(user_font_face())
    cr:set_font_size(plan:int(8, 30))
    cr:move_to(4, 30)
    cr:set_source_rgb(1, 0, 0)
    cr:show_text("user " .. plan:int(1, 99))
end

-- ---- Archives and files -----------------------------------------------------------------------

local chain_key
local chain_depth = 0
local MAX_CHAIN_DEPTH = 3

local function push_chain()
    if chain_depth >= MAX_CHAIN_DEPTH then
        return
    end
    if not Soak.check_eq(application:try_chain_vfs_encrypted(config.chain_archive, chain_key), true, "chain") then
        return
    end
    chain_depth = chain_depth + 1
    local round = application:load_script_as_block("chain/round.lua")()
    Soak.check_eq(round.value, 42, "a script of the chained archive")
    local levels = application:load_json("chain/levels.json")
    Soak.check_eq(levels.levels[2].name, "second", "JSON of the chained archive")
    local ok, message = pcall(application.load_script, application, "chain/broken.lua")
    Soak.check(not ok and tostring(message):find(Soak.TAG, 1, true) ~= nil, "a failing script's error reaches the caller")
end

local function pop_chain()
    if chain_depth == 0 then
        Soak.check_eq(application:pop_vfs_chain(), false, "nothing to pop")
        return
    end
    Soak.check_eq(application:pop_vfs_chain(), true, "pop")
    chain_depth = chain_depth - 1
    Soak.check_eq(application:have_file("chain/round.lua"), chain_depth > 0, "chained files follow the chain")
end

function Soak.pop_all_chains()
    while chain_depth > 0 do
        pop_chain()
    end
end

local function wrong_password()
    local key = application:key_from_password("not-the-password-" .. plan:int(1, 9))
    Soak.check_eq(application:try_chain_vfs_encrypted(config.chain_archive, key), false, "a wrong key")
end

local function load_custom_font()
    if chain_depth == 0 or not config.font then
        return
    end
    scene.custom_face = application:load_custom_font("Soak", "fonts/soak.ttf")
    window:invalidate()
end

local function vfs_files()
    local n = plan:int(1, 4)
    local name = "soak/generated_" .. n .. ".lua"
    application:set_file_data(name, string.format("return %d, ...", n))
    Soak.check_eq(application:load_script_as_block(name)(), n, "a generated script")
    Soak.check(application:have_file(name), "have_file")
    Soak.check(not application:have_file("soak/never_there.lua"), "have_file of a missing file")
    local ok, message = pcall(application.load_script, application, "soak/never_there.lua")
    Soak.check(not ok and tostring(message):find("Could not open file soak/never_there.lua", 1, true) ~= nil,
        "missing script: " .. tostring(message))
    application:set_file_data("soak_saved.txt", string.rep("saved ", plan:int(0, 500)))
    application:save_file("soak_saved.txt")
    application:save_debug_file(PNG_DIR .. "debug.txt", string.rep("debug ", plan:int(0, 500)))
    Soak.check(application:is_data_file_available("data_demo.bin"), "the base archive is next to the program")
end

-- ---- Results ----------------------------------------------------------------------------------

local results_key
local saved_results = {}  -- names written, oldest first
local LABELS = {"Soak", "Ann/Lee?", "soak run", ""}

local function save_results()
    local data = application:dump_as_json({round = plan:int(1, 9), answers = {plan:int(0, 99), plan:int(0, 99)}})
    local dirs = {base .. "results_a", base .. "results_b"}
    local name = application:save_results(data, dirs, "soak-" .. plan:int(1, 3), plan:pick(LABELS), results_key, "S1")
    for _, dir in ipairs(dirs) do
        local file = io.open(dir .. "/" .. name, "rb")
        if Soak.check(file ~= nil, "results file " .. name .. " in " .. dir) then
            Soak.check_eq(file:read(7), "S1" .. TAVREL_YEAR_STR .. "s", "results header")
            file:close()
        end
    end
    saved_results[#saved_results + 1] = name
    -- The newest few stay for the driver to read back; older ones go to keep the disk tidy.
    while #saved_results > 3 do
        local old = table.remove(saved_results, 1)
        for _, dir in ipairs(dirs) do
            os.remove(dir .. "/" .. old)
        end
    end
    application:save_debug_file(base .. "results_last.txt", name .. "\n" .. data)
end

-- ---- JSON ---------------------------------------------------------------------------------------

local STRINGS = {"", "plain", "quote \" inside", "back\\slash", "slash/", "tab\tand\nnewline", "é", "日本語",
    "€ 5", "emoji 😀", "control \1"}

local function random_value(depth)
    local kind = noise:int(1, depth < 3 and 6 or 4)
    if kind == 1 then
        return noise:int(-1000000000, 1000000000)
    elseif kind == 2 then
        return noise:int(-80000, 80000) / 8
    elseif kind == 3 then
        return noise:pick(STRINGS)
    elseif kind == 4 then
        return noise:chance(0.5)
    elseif kind == 5 then
        local array = {}
        for i = 1, noise:int(0, 6) do
            array[i] = random_value(depth + 1)
        end
        return array
    else
        local object = {}
        for _ = 1, noise:int(0, 6) do
            object[noise:pick(STRINGS) .. noise:int(1, 50)] = random_value(depth + 1)
        end
        return object
    end
end

local function json_round_trip()
    local value = {random_value(1), random_value(1)}
    value = {data = value, count = noise:int(0, 100), name = noise:pick(STRINGS)}
    local compact = application:dump_as_json(value)
    Soak.check(Soak.deep_equal(application:load_json_from_string(compact), value), "compact JSON round trip: " .. compact)
    local pretty = application:dump_as_json_pretty(value)
    Soak.check(Soak.deep_equal(application:load_json_from_string(pretty), value), "pretty JSON round trip")
    application:set_file_data("soak/round_trip.json", pretty)
    Soak.check(Soak.deep_equal(application:load_json("soak/round_trip.json"), value), "JSON file round trip")
    local ok = pcall(application.load_json_from_string, application, "[1] x")
    Soak.check(not ok, "trailing garbage is refused")
    ok = pcall(application.dump_as_json, application, {1, x = 2})
    Soak.check(not ok, "a mixed table is refused")
end

-- ---- Idle functions, desktop and the rest ---------------------------------------------------------

local function idle_chain()
    local length = plan:int(1, 3)
    local function step(i)
        Soak.count("idle step")
        Soak.fail_if_armed("idle")
        if i < length and Soak.idle_room() > 0 then
            Soak.idle(function() step(i + 1) end)
        end
    end
    if Soak.idle_room() > 0 then
        Soak.idle(function() step(1) end)
    end
end

local cursor_seen = {}

-- The dummy video driver has no system cursors: the runtime warns once for each.
local function expect_cursor_warning(cursor)
    if not cursor_seen[cursor] then
        cursor_seen[cursor] = true
        Soak.expect_log("System cursor " .. cursor .. " not available")
    end
end

local function desktop()
    Soak.check_eq(type(application:get_key_state("Space")), "boolean", "key state")
    application:get_key_state(Soak.TAG) -- an unknown key name: a tagged warning
    Soak.check_eq(type(application:get_mouse_button_state(plan:int(1, 5))), "boolean", "mouse button state")
    local text = "clip " .. plan:int(1, 1000)
    application:set_clipboard_text(text)
    Soak.check_eq(application:get_clipboard_text(), text, "clipboard")
    local cursor = plan:pick({"arrow", "ibeam", "wait", "crosshair", "hand", "no"})
    expect_cursor_warning(cursor)
    application:set_cursor(cursor)
    expect_cursor_warning("arrow")
    application:reset_cursor()
    local w, h = application:get_screen_size()
    Soak.check(w >= 0 and h >= 0, "screen size")
    Soak.check_eq(type(application:get_os_name()), "string", "os name")
    Soak.check_eq(application:get_args()[1], "demo", "args")
end

local function garbage()
    application:create_gc_canary("soak " .. plan:int(1, 100))
    collectgarbage("step", plan:int(0, 200))
end

-- Raises in each kind of handler in turn. Close, idle, draw and the user font callbacks are
-- made to run at once; the others raise on their next natural call.
local ERROR_KINDS = {"draw", "timer", "idle", "animation tick", "animation completion", "close",
    "user font init", "user font render_glyph", "user font unicode_to_glyph", "user font text_to_glyphs"}
local next_error_kind = 0

local function raise_in_handler()
    next_error_kind = next_error_kind % #ERROR_KINDS + 1
    local kind = ERROR_KINDS[next_error_kind]
    Soak.arm(kind)
    if kind == "draw" then
        window:invalidate()
    elseif kind == "idle" and Soak.idle_room() > 0 then
        Soak.idle(function() Soak.fail_if_armed("idle") end)
    elseif kind == "close" then
        window:request_close()
    elseif kind == "animation tick" or kind == "animation completion" then
        start_animation()
    elseif kind:find("^user font") then
        draw_with_user_font()
    end
end

-- An error value that is not a string is logged by its type; it cannot carry the tag.
local function raise_table_in_idle()
    if Soak.idle_room() > 0 then
        Soak.expect_log("invoke_idle_callback error: (error object is a table value)")
        Soak.count("raised table")
        Soak.idle(function() error({}) end)
    end
end

-- ---- The plan ---------------------------------------------------------------------------------

local ACTIVITIES = {
    {"start animation", 10, start_animation},
    {"skip animation", 4, function() end_animation("skip_animation_timer", "skipped") end},
    {"cancel animation", 4, function() end_animation("cancel_animation_timer", "canceled") end},
    {"kill all animations", 0.3, function() Soak.kill_all_animations() end},
    {"replace timer", 2, function() install_timer(window_choices()) end},
    {"replace draw function", 2, function() install_draw_func(window_choices()) end},
    {"replace input handler", 2, function() install_input_handler(plan:pick(INPUT_SETTERS)) end},
    {"replace close handler", 0.5, function() window:set_close_handler(on_close_request) end},
    {"recreate window", 0.25, function() window_recreation()() end},
    {"recreate window when idle", 0.25, function()
        local recreate = window_recreation()
        if Soak.idle_room() > 0 then
            Soak.idle(recreate)
        end
    end},
    {"remake window", 0.5, remake_window},
    {"query window", 2, query_window},
    {"request close", 0.5, function() window:request_close() end},
    {"surfaces", 5, make_surfaces},
    {"save png", 0.7, save_png},
    {"toy and scaled fonts", 3, toy_and_scaled_fonts},
    {"user font", 2, draw_with_user_font},
    {"custom font", 0.25, load_custom_font},
    {"json round trip", 5, json_round_trip},
    {"push chain", 2, push_chain},
    {"pop chain", 2, pop_chain},
    {"wrong password", 0.5, wrong_password},
    {"vfs files", 2, vfs_files},
    {"save results", 0.7, save_results},
    {"idle chain", 3, idle_chain},
    {"overflow idle queue", 0.15, function() Soak.overflow_idle_queue(plan:int(1, 2)) end},
    {"raise in handler", 3, raise_in_handler},
    {"raise table", 0.2, raise_table_in_idle},
    {"desktop", 1, desktop},
    {"garbage", 0.5, garbage},
    {"flush events", 0.2, function() application:flush_event_stream() end},
}

local activity_names, activity_weights, activity_functions = {}, {}, {}

-- `only`: names of the activities to run, to look into one of them; nil runs them all.
local function choose_activities(only)
    local chosen = {}
    for _, name in ipairs(only or {}) do
        chosen[name] = true
    end
    for _, activity in ipairs(ACTIVITIES) do
        if not only or chosen[activity[1]] then
            activity_names[#activity_names + 1] = activity[1]
            activity_weights[activity[1]] = activity[2]
            activity_functions[activity[1]] = activity[3]
            chosen[activity[1]] = nil
        end
    end
    for name in pairs(chosen) do
        Soak.check(false, "no activity is called " .. name)
    end
end

-- Every activity runs once first, in the order of the list; then the plan draws them.
local warm_up = 0

function Soak.run_one_activity()
    local name
    if warm_up < #activity_names then
        warm_up = warm_up + 1
        name = activity_names[warm_up]
    else
        name = plan:weighted(activity_names, activity_weights)
    end
    Soak.count(name)
    Soak.count("activities")
    activity_functions[name]()
end

function Soak.start(soak_config)
    config = soak_config
    choose_activities(config.only)
    plan = Soak.new_stream(config.seed)
    noise = Soak.new_stream(config.seed * 7 + 3)
    chain_key = application:key_from_password(config.chain_password)
    results_key = application:key_from_password("soak-results")
    application:create_window_size_border_resizable(640, 480)
    install_window(window_choices())
end

-- ---- The end --------------------------------------------------------------------------------------

function Soak.final_checks()
    Soak.check(next(animations) == nil, "every animation has completed")
    Soak.check_eq(completed_animations, started_animations, "completions")
    Soak.check_eq(chain_depth, 0, "no archive stays chained")
    if config.seconds >= 30 and not config.only then
        for _, kind in ipairs(ERROR_KINDS) do
            Soak.check((Soak.counts["raised " .. kind] or 0) > 0, "an error was raised in " .. kind)
        end
        for _, name in ipairs(activity_names) do
            Soak.check((Soak.counts[name] or 0) > 0, "the activity " .. name .. " ran")
        end
    end
    return Soak.failures == 0
end

function Soak.summary()
    local raised = 0
    for _, kind in ipairs(ERROR_KINDS) do
        raised = raised + (Soak.counts["raised " .. kind] or 0)
    end
    local parts = {string.format("SOAK SUMMARY activities=%d raised=%d animations=%d",
        Soak.counts.activities or 0, raised, started_animations)}
    for _, name in ipairs(Soak.sorted_keys(Soak.counts)) do
        parts[#parts + 1] = string.format("  %s: %d", name, Soak.counts[name])
    end
    return table.concat(parts, "\n")
end
