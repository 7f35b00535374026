-- The demonstration contest: one small task that shows what the runtime offers a task. It is
-- also meant to be read: each use of the runtime's script API carries a short note.
--
-- The runtime unpacks data_demo.bin, runs this file and then calls setup(). From there on
-- everything happens in the handlers installed on the window.

-- Further scripts come from the same archive. load_script runs a file at once; these two leave
-- the global tables DemoTask (the rules) and DemoView (the drawing and layout).
application:load_script("demo_task.lua")
application:load_script("demo_view.lua")

-- The results are encrypted with a key made from a password. The demonstration is public, so
-- its password may stand here in plain sight; organizers read the demo's results back with
--   tavrel-results --password DemoTask2023 <file or folder>
local RESULTS_PASSWORD = "DemoTask2023"
local RESULTS_KEY_NAME = "D1" -- two characters naming the key, written in front of each record
local PARTICIPANT_IDENT = "demo-participant" -- readable in the record without the password
local RESULTS_LABEL = "Demo" -- part of the file name

local TIME_LIMIT_SECONDS = 300

local win -- the window object
local task = DemoTask.new()

-- Everything DemoView.draw needs besides the task.
local view = {
    task = task,
    hover = nil, -- index of the circle under the pointer, "submit", or nil
    appear = {}, -- per circle: 0..1 while it fades to green
    flash = {}, -- per circle: 1..0 while a wrong click fades out
    seconds_left = TIME_LIMIT_SECONDS,
    message = "",
    message_x = 24,
    can_submit = true,
}
local submitted = false

local function time_is_up()
    return view.seconds_left <= 0
end

-- ---- Animations ----------------------------------------------------------------------------

-- window:start_animation_timer(duration_ms, tick, done) calls tick(progress) with progress rising
-- from 0 to exactly 1 once per pass of the main loop, then done(reason) once with "finished",
-- "skipped" or "canceled". It returns a handle for skip_animation_timer and
-- cancel_animation_timer. Each tick invalidates only what changed.

local running = {} -- purpose -> handle of the animation that runs for it

-- One animation per purpose: a new one cancels the one before, whose done() is then not passed
-- on, so that it cannot overwrite what the new one shows.
local function animate(purpose, duration_ms, tick, done)
    if running[purpose] then
        win:cancel_animation_timer(running[purpose])
    end
    local handle
    handle = win:start_animation_timer(duration_ms, tick, function(reason)
        if running[purpose] == handle then
            running[purpose] = nil
            done(reason)
        end
    end)
    running[purpose] = handle
end

local function show_message(text)
    view.message = text
    animate("message", 350, function(progress)
        local eased = 1 - (1 - progress) ^ 3
        view.message_x = 24 - 600 * (1 - eased)
        win:invalidate(DemoView.MESSAGE)
    end, function()
        -- Also when canceled (R restarts the task): the message must end up in place.
        view.message_x = 24
        win:invalidate(DemoView.MESSAGE)
    end)
end

local function fade_in_done_circle(i)
    local rect = DemoView.circle_rect(DemoTask.CIRCLES[i])
    view.appear[i] = 0
    animate("appear" .. i, 400, function(progress)
        view.appear[i] = progress
        win:invalidate(rect)
    end, function()
        view.appear[i] = 1
        win:invalidate(rect)
    end)
end

local function flash_wrong_circle(i)
    local rect = DemoView.circle_rect(DemoTask.CIRCLES[i])
    animate("flash" .. i, 500, function(progress)
        view.flash[i] = 1 - progress
        win:invalidate(rect)
    end, function()
        view.flash[i] = 0
        win:invalidate(rect)
    end)
end

-- ---- Saving the results --------------------------------------------------------------------

local function results_directories()
    -- The same record goes to every directory named (at most ten); those that cannot be written
    -- are skipped. get_desktop_directory() is nil when the desktop is unknown.
    local dirs = {}
    local desktop = application:get_desktop_directory()
    if desktop then
        dirs[#dirs + 1] = desktop
    end
    dirs[#dirs + 1] = application:get_base_directory()
    return dirs
end

local function submit()
    if submitted then
        return
    end
    local key = application:key_from_password(RESULTS_PASSWORD)
    -- save_results returns the file name that it used in every directory, and raises an error
    -- when no copy could be written: pcall turns that into a message for the participant.
    local ok, name = pcall(application.save_results, application, task:results_text(view.seconds_left),
        results_directories(), PARTICIPANT_IDENT, RESULTS_LABEL, key, RESULTS_KEY_NAME)
    if not ok then
        Log.error("Could not save the demo results: " .. tostring(name))
        show_message("Could not save the results. Please call a supervisor.")
        return
    end
    Log.info("Results saved as " .. name)
    submitted = true
    view.can_submit = false
    view.hover = nil
    application:reset_cursor()
    win:kill_timer()
    show_message("Saved as " .. name)
    win:invalidate()
end

-- ---- Input -----------------------------------------------------------------------------------

local function restart()
    if submitted or time_is_up() then
        return
    end
    -- Every running animation ends at once, its done() called with "canceled".
    win:kill_all_animations()
    task = DemoTask.new()
    view.task = task
    view.appear, view.flash = {}, {}
    show_message("Started again. Smallest first!")
    win:invalidate()
end

local function on_circle_clicked(i)
    local verdict = task:click(i)
    if verdict == "right" then
        fade_in_done_circle(i)
        if task:is_complete() then
            show_message("Well done! Now press Submit.")
        end
    elseif verdict == "wrong" then
        flash_wrong_circle(i)
        show_message("Not that one: a smaller circle is still waiting.")
    end
    win:invalidate({left = 0, top = DemoView.FOOTER_TOP, width = DemoView.WIDTH, height = 100})
end

-- Mouse handlers get window coordinates; button 1 is the left one.
local function on_mouse_down(x, y, button)
    if button ~= 1 then
        return
    end
    if DemoView.inside(DemoView.BUTTON, x, y) then
        submit()
        return
    end
    local i = DemoTask.circle_at(x, y)
    if i and not submitted and not time_is_up() then
        on_circle_clicked(i)
    end
end

local function hover_rect(hover)
    if hover == "submit" then
        return DemoView.BUTTON
    end
    return DemoView.circle_rect(DemoTask.CIRCLES[hover])
end

-- Hover feedback: the ring and the lighter button are drawn from view.hover; the cursor shows
-- what can be clicked.
local function on_mouse_move(x, y)
    local over = DemoTask.circle_at(x, y)
    if over and (task.done[over] or submitted or time_is_up()) then
        over = nil
    end
    if DemoView.inside(DemoView.BUTTON, x, y) and view.can_submit then
        over = "submit"
    end
    if over == view.hover then
        return
    end
    if view.hover then
        win:invalidate(hover_rect(view.hover))
    end
    if over then
        win:invalidate(hover_rect(over))
    end
    view.hover = over
    if over then
        application:set_cursor("hand")
    else
        application:reset_cursor()
    end
end

-- Keys arrive by name ("Escape", "Return", "R") with the modifier states.
local function on_key_down(key, shift, ctrl, alt)
    if key == "Escape" then
        application:stop()
    elseif key == "Return" and not (shift or ctrl or alt) then
        submit()
    elseif key == "R" and not (ctrl or alt) then
        restart()
    end
end

-- ---- Countdown -------------------------------------------------------------------------------

-- The periodic timer calls this once a second; only the clock's area is repainted.
local function on_clock_tick()
    view.seconds_left = view.seconds_left - 1
    win:invalidate(DemoView.CLOCK)
    if time_is_up() then
        win:kill_timer()
        show_message("Time is up: press Submit to save your answer.")
    end
end

-- ---- Start -----------------------------------------------------------------------------------

function setup()
    -- An 800x600 window with the usual frame; get_window() returns its script object.
    application:create_window_size_border(DemoView.WIDTH, DemoView.HEIGHT)
    win = application:get_window()
    if not win then
        Log.error("The demo could not open its window")
        return
    end

    -- The draw function paints the invalidated areas of the window.
    win:set_draw_func(function(cr)
        DemoView.draw(cr, view)
    end)
    win:set_mouse_down_handler(on_mouse_down)
    win:set_mouse_move_handler(on_mouse_move)
    win:set_key_down_handler(on_key_down)
    -- Closing the window ends the program; without a close handler the window would stay.
    win:set_close_handler(function()
        application:stop()
    end)
    win:set_timer(1000, on_clock_tick)
    show_message("Smallest first!")
end
