-- Checks for script tests. The runner puts this file in front of each test script; a test
-- defines setup() as any init script does and calls finish() when its last check has run.

local checks, failures = 0, 0

local function report_failure(message)
    failures = failures + 1
    Log.error("CHECK FAILED: " .. message .. "\n" .. debug.traceback("", 3))
end

function check(condition, message)
    checks = checks + 1
    if not condition then
        report_failure(message or "condition is false")
    end
end

function check_eq(actual, expected, message)
    checks = checks + 1
    if actual ~= expected then
        report_failure(string.format("%s: expected %s, got %s", message or "values differ",
            tostring(expected), tostring(actual)))
    end
end

-- Calls f(...) and checks that it raises an error whose message, without the position that
-- Lua puts in front, is exactly `expected`.
function checkerr(expected, f, ...)
    checks = checks + 1
    local ok, message = pcall(f, ...)
    if ok then
        report_failure("no error, expected: " .. expected)
        return
    end
    message = tostring(message)
    local bare = message:gsub("^[^:]*:%d+: ", "", 1)
    if bare ~= expected and message ~= expected then
        report_failure(string.format("error %q, expected %q", message, expected))
    end
end

-- Ends the test: reports the result and stops the program.
function finish()
    if failures == 0 then
        Log.info(string.format("TEST PASSED (%d checks)", checks))
    else
        Log.error(string.format("TEST FAILED (%d of %d checks)", failures, checks))
    end
    application:stop()
end
