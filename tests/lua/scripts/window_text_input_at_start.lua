-- Text input is one switch for the whole program: on when a task starts, before any window;
-- replacing the window turns it off (the old window stops it as it goes), while re-creating
-- the window's operating-system window keeps it.

function setup()
    application:create_window_size_border(100, 100)
    local window = application:get_window()
    check_eq(window:is_text_input_active(), true, "text input when the task starts")

    application:make_window_size_border(120, 100)
    check_eq(window:is_text_input_active(), true, "text input after make_window_size_border")

    application:create_window_size_border(140, 100)
    window = application:get_window()
    check_eq(window:is_text_input_active(), false, "text input after a new window replaced the old")
    window:start_text_input()
    check_eq(window:is_text_input_active(), true, "text input after start_text_input")
    finish()
end
