-- LÖVE's configuration for the comparison: the same 800 x 600 bordered window as the Tavrel
-- side, and only the modules a drawing program needs. Audio and sound are off (Tavrel has
-- none, and a machine without a sound device would only add OpenAL's complaints), and so are
-- joystick, physics, touch and video. Graphics, window, event, timer, keyboard, mouse, font
-- and image stay on: a window that draws a rectangle and a line of text.
function love.conf(t)
    t.identity = "tavrel-compare"
    t.version = "11.4"
    t.window.title = "compare"
    t.window.width = 800
    t.window.height = 600
    t.window.resizable = false
    t.window.vsync = 1
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.touch = false
    t.modules.video = false
end
