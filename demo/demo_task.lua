-- The rules of the demonstration task, apart from any drawing: six circles that the participant
-- clicks from the smallest to the largest. Loaded by Tavrel_Demo_main.lua with
-- application:load_script(), which runs the file once; it leaves the global table DemoTask.

DemoTask = {}

-- Centres and radii in window pixels. A real task would vary them per participant; the demo
-- keeps one layout, so that everyone (and the tests) sees the same task.
DemoTask.CIRCLES = {
    {x = 160, y = 230, r = 46},
    {x = 340, y = 330, r = 22},
    {x = 540, y = 220, r = 60},
    {x = 690, y = 380, r = 34},
    {x = 210, y = 410, r = 54},
    {x = 470, y = 420, r = 28},
}

local Task = {}
Task.__index = Task

function DemoTask.new()
    return setmetatable({order = {}, done = {}, mistakes = 0}, Task)
end

-- The circle under the point (x, y), or nil.
function DemoTask.circle_at(x, y)
    for i, c in ipairs(DemoTask.CIRCLES) do
        local dx, dy = x - c.x, y - c.y
        if dx * dx + dy * dy <= c.r * c.r then
            return i
        end
    end
    return nil
end

-- The smallest circle not clicked yet, or nil when all are done.
function Task:next_circle()
    local best = nil
    for i, c in ipairs(DemoTask.CIRCLES) do
        if not self.done[i] and (not best or c.r < DemoTask.CIRCLES[best].r) then
            best = i
        end
    end
    return best
end

-- Records a click on circle i: "right" when it was the one due, "wrong" for another circle,
-- "ignored" for a circle that is done already.
function Task:click(i)
    if self.done[i] then
        return "ignored"
    end
    if i ~= self:next_circle() then
        self.mistakes = self.mistakes + 1
        return "wrong"
    end
    self.order[#self.order + 1] = i
    self.done[i] = #self.order
    return "right"
end

function Task:is_complete()
    return self:next_circle() == nil
end

-- The results as the organizers read them back with tavrel-results: plain "name=value" lines.
function Task:results_text(seconds_left)
    return table.concat({
        "task=circles-by-size",
        "order=" .. table.concat(self.order, ","),
        "complete=" .. (self:is_complete() and "yes" or "no"),
        "mistakes=" .. self.mistakes,
        "seconds_left=" .. seconds_left,
    }, "\n") .. "\n"
end
