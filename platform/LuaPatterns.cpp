// Lua's string patterns (find, match, gmatch, gsub), matched as Lua 5.2 does, with a look at the
// script watchdog every few thousand steps.
#include "platform/LuaPatterns.h"

#include "platform/ScriptWatchdog.h"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace {

const char ESCAPE = '%';
const char* const SPECIALS = "^$*+?.([%-";
// Captures per match, as Lua's library is built ("too many captures" beyond).
const int MAX_CAPTURES = 32;
// Nesting of match() before "pattern too complex", as in Lua.
const int MAX_MATCH_DEPTH = 200;
// Matching steps between two looks at the watchdog.
const int STEPS_PER_CHECK = 4096;

const ptrdiff_t CAPTURE_UNFINISHED = -1;
const ptrdiff_t CAPTURE_POSITION = -2;

struct match_state_t {
    int depth_left;
    int steps_left;
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int level; // captures, finished or not
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[MAX_CAPTURES];
};

inline int uchar(char c)
{
    return static_cast<unsigned char>(c);
}

// Counts one step; every STEPS_PER_CHECK steps asks the watchdog whether to stop. Raising
// here is safe: the matcher holds nothing but pointers into Lua strings.
inline void count_step(match_state_t* ms)
{
    if (--ms->steps_left > 0) {
        return;
    }
    ms->steps_left = STEPS_PER_CHECK;
    if (script_watchdog_stop_pending()) {
        script_watchdog_raise(ms->L);
    }
}

void init_match_state(match_state_t* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    ms->L = L;
    ms->depth_left = MAX_MATCH_DEPTH;
    ms->steps_left = STEPS_PER_CHECK;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->level = 0;
}

// ---- Single characters and classes ------------------------------------------------------------

int check_capture(match_state_t* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAPTURE_UNFINISHED) {
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    }
    return l;
}

int capture_to_close(match_state_t* ms)
{
    for (int level = ms->level - 1; level >= 0; level--) {
        if (ms->capture[level].len == CAPTURE_UNFINISHED) {
            return level;
        }
    }
    return luaL_error(ms->L, "invalid pattern capture");
}

// The end of the single-character class that starts at p.
const char* class_end(match_state_t* ms, const char* p)
{
    switch (*p++) {
    case ESCAPE:
        if (p == ms->p_end) {
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        }
        return p + 1;
    case '[':
        if (*p == '^') {
            p++;
        }
        do { // look for a ']'
            if (p == ms->p_end) {
                luaL_error(ms->L, "malformed pattern (missing ']')");
            }
            if (*(p++) == ESCAPE && p < ms->p_end) {
                p++; // skip escapes such as '%]'
            }
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool match_class(int c, int cl)
{
    int res;
    switch (tolower(cl)) {
    case 'a': res = isalpha(c); break;
    case 'c': res = iscntrl(c); break;
    case 'd': res = isdigit(c); break;
    case 'g': res = isgraph(c); break;
    case 'l': res = islower(c); break;
    case 'p': res = ispunct(c); break;
    case 's': res = isspace(c); break;
    case 'u': res = isupper(c); break;
    case 'w': res = isalnum(c); break;
    case 'x': res = isxdigit(c); break;
    case 'z': res = (c == 0); break; // deprecated, still matched
    default: return cl == c;
    }
    if (isupper(cl)) {
        res = !res;
    }
    return res != 0;
}

// p is the '[' of a set and ec its closing ']'.
bool match_bracket_class(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == ESCAPE) {
            p++;
            if (match_class(c, uchar(*p))) {
                return sig;
            }
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) {
                return sig;
            }
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool single_match(match_state_t* ms, const char* s, const char* p, const char* ep)
{
    if (s >= ms->src_end) {
        return false;
    }
    int c = uchar(*s);
    switch (*p) {
    case '.':
        return true;
    case ESCAPE:
        return match_class(c, uchar(*(p + 1)));
    case '[':
        return match_bracket_class(c, p, ep - 1);
    default:
        return uchar(*p) == c;
    }
}

// ---- Matching ---------------------------------------------------------------------------------

const char* match(match_state_t* ms, const char* s, const char* p);

const char* match_balance(match_state_t* ms, const char* s, const char* p)
{
    if (p >= ms->p_end - 1) {
        luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    }
    if (s >= ms->src_end || *s != *p) {
        return nullptr;
    }
    char open = *p;
    char close = *(p + 1);
    int depth = 1;
    while (++s < ms->src_end) {
        count_step(ms);
        if (*s == close) {
            if (--depth == 0) {
                return s + 1;
            }
        } else if (*s == open) {
            depth++;
        }
    }
    return nullptr; // the string ends out of balance
}

const char* max_expand(match_state_t* ms, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (single_match(ms, s + i, p, ep)) {
        count_step(ms);
        i++;
    }
    // Try the rest with as many repetitions as possible, then one fewer each time.
    while (i >= 0) {
        const char* res = match(ms, s + i, ep + 1);
        if (res) {
            return res;
        }
        i--;
    }
    return nullptr;
}

const char* min_expand(match_state_t* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res) {
            return res;
        }
        if (!single_match(ms, s, p, ep)) {
            return nullptr;
        }
        s++; // one more repetition
    }
}

const char* start_capture(match_state_t* ms, const char* s, const char* p, ptrdiff_t what)
{
    int level = ms->level;
    if (level >= MAX_CAPTURES) {
        luaL_error(ms->L, "too many captures");
    }
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    if (!res) {
        ms->level--; // undo the capture
    }
    return res;
}

const char* end_capture(match_state_t* ms, const char* s, const char* p)
{
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    if (!res) {
        ms->capture[l].len = CAPTURE_UNFINISHED;
    }
    return res;
}

const char* match_capture(match_state_t* ms, const char* s, int l)
{
    l = check_capture(ms, l);
    size_t len = static_cast<size_t>(ms->capture[l].len);
    if (static_cast<size_t>(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) {
        return s + len;
    }
    return nullptr;
}

// A frontier %f[set] at p (just after "%f"): the end of the set when the frontier is at s,
// else null.
const char* match_frontier(match_state_t* ms, const char* s, const char* p)
{
    if (*p != '[') {
        luaL_error(ms->L, "missing '[' after '%%f' in pattern");
    }
    const char* ep = class_end(ms, p);
    char previous = (s == ms->src_init) ? '\0' : *(s - 1);
    // At the end of the subject *s is the terminating '\0' of the Lua string.
    if (!match_bracket_class(uchar(previous), p, ep - 1) && match_bracket_class(uchar(*s), p, ep - 1)) {
        return ep;
    }
    return nullptr;
}

// Matches the pattern from p against the subject from s; the end of the match, or null. Tail
// calls are loops (the goto), as in Lua, so only true backtracking nests.
const char* match(match_state_t* ms, const char* s, const char* p)
{
    if (ms->depth_left-- == 0) {
        luaL_error(ms->L, "pattern too complex");
    }
init:
    count_step(ms);
    if (p != ms->p_end) {
        switch (*p) {
        case '(':
            if (*(p + 1) == ')') {
                s = start_capture(ms, s, p + 2, CAPTURE_POSITION);
            } else {
                s = start_capture(ms, s, p + 1, CAPTURE_UNFINISHED);
            }
            break;
        case ')':
            s = end_capture(ms, s, p + 1);
            break;
        case '$':
            if (p + 1 != ms->p_end) {
                goto single; // a '$' inside the pattern is a plain character
            }
            s = (s == ms->src_end) ? s : nullptr;
            break;
        case ESCAPE:
            switch (*(p + 1)) {
            case 'b':
                s = match_balance(ms, s, p + 2);
                if (s) {
                    p += 4;
                    goto init;
                }
                break;
            case 'f': {
                const char* ep = match_frontier(ms, s, p + 2);
                if (ep) {
                    p = ep;
                    goto init;
                }
                s = nullptr;
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = match_capture(ms, s, uchar(*(p + 1)));
                if (s) {
                    p += 2;
                    goto init;
                }
                break;
            default:
                goto single;
            }
            break;
        default:
        single: {
            // A single-character class with an optional repetition suffix.
            const char* ep = class_end(ms, p);
            if (!single_match(ms, s, p, ep)) {
                if (*ep == '*' || *ep == '?' || *ep == '-') {
                    p = ep + 1; // the empty repetition
                    goto init;
                }
                s = nullptr; // '+' or no suffix
                break;
            }
            switch (*ep) {
            case '?': {
                const char* res = match(ms, s + 1, ep + 1);
                if (res) {
                    s = res;
                } else {
                    p = ep + 1;
                    goto init;
                }
                break;
            }
            case '+':
                s = max_expand(ms, s + 1, p, ep); // one repetition already matched
                break;
            case '*':
                s = max_expand(ms, s, p, ep);
                break;
            case '-':
                s = min_expand(ms, s, p, ep);
                break;
            default:
                s++;
                p = ep;
                goto init;
            }
            break;
        }
        }
    }
    ms->depth_left++;
    return s;
}

// ---- Captures ---------------------------------------------------------------------------------

void push_one_capture(match_state_t* ms, int i, const char* s, const char* e)
{
    if (i >= ms->level) {
        if (i != 0) {
            luaL_error(ms->L, "invalid capture index");
        }
        lua_pushlstring(ms->L, s, static_cast<size_t>(e - s)); // the whole match
        return;
    }
    ptrdiff_t l = ms->capture[i].len;
    if (l == CAPTURE_UNFINISHED) {
        luaL_error(ms->L, "unfinished capture");
    }
    if (l == CAPTURE_POSITION) {
        lua_pushinteger(ms->L, ms->capture[i].init - ms->src_init + 1);
    } else {
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
    }
}

// Pushes the captures, or the whole match from s to e when there are none (and s is set).
int push_captures(match_state_t* ms, const char* s, const char* e)
{
    int count = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, count, "too many captures");
    for (int i = 0; i < count; i++) {
        push_one_capture(ms, i, s, e);
    }
    return count;
}

// ---- find and match ---------------------------------------------------------------------------

// A position argument: negative counts from the end.
size_t relative_position(ptrdiff_t pos, size_t len)
{
    if (pos >= 0) {
        return static_cast<size_t>(pos);
    }
    if (0u - static_cast<size_t>(pos) > len) {
        return 0;
    }
    return len - static_cast<size_t>(-pos) + 1;
}

// No pattern characters anywhere, also after an embedded '\0'.
bool has_no_specials(const char* p, size_t lp)
{
    size_t upto = 0;
    do {
        if (strpbrk(p + upto, SPECIALS)) {
            return false;
        }
        upto += strlen(p + upto) + 1;
    } while (upto <= lp);
    return true;
}

int plain_find(lua_State* L, const char* s, size_t ls, size_t init, const char* p, size_t lp)
{
    // memmem searches in linear time, where a naive search of a long needle would not.
    const void* found = lp == 0 ? s + init - 1 : memmem(s + init - 1, ls - init + 1, p, lp);
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    const char* at = static_cast<const char*>(found);
    lua_pushinteger(L, at - s + 1);
    lua_pushinteger(L, static_cast<lua_Integer>(at - s + lp));
    return 2;
}

int find_aux(lua_State* L, bool find)
{
    size_t ls, lp;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = relative_position(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) {
        init = 1;
    } else if (init > ls + 1) {
        lua_pushnil(L); // starts after the string's end
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || has_no_specials(p, lp))) {
        return plain_find(L, s, ls, init, p, lp);
    }
    const char* s1 = s + init - 1;
    bool anchor = *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    match_state_t ms;
    init_match_state(&ms, L, s, ls, p, lp);
    do {
        ms.level = 0;
        const char* res = match(&ms, s1, p);
        if (res) {
            if (!find) {
                return push_captures(&ms, s1, res);
            }
            lua_pushinteger(L, s1 - s + 1);
            lua_pushinteger(L, res - s);
            return push_captures(&ms, nullptr, nullptr) + 2;
        }
    } while (s1++ < ms.src_end && !anchor);
    lua_pushnil(L);
    return 1;
}

int str_find(lua_State* L)
{
    return find_aux(L, true);
}

int str_match(lua_State* L)
{
    return find_aux(L, false);
}

// ---- gmatch -----------------------------------------------------------------------------------

// Upvalues: the subject, the pattern, the position to go on from.
int gmatch_aux(lua_State* L)
{
    size_t ls, lp;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    match_state_t ms;
    init_match_state(&ms, L, s, ls, p, lp);
    for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.src_end; src++) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e) {
            lua_Integer next = e - s;
            if (e == src) {
                next++; // an empty match moves on by one
            }
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return push_captures(&ms, src, e);
        }
    }
    return 0;
}

int str_gmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

// ---- gsub -------------------------------------------------------------------------------------

// The replacement string (argument 3) with its %0 to %9 and %%.
void add_string(match_state_t* ms, luaL_Buffer* b, const char* s, const char* e)
{
    size_t l;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != ESCAPE) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++; // the character after the escape; the string's '\0' at the end
        if (!isdigit(uchar(news[i]))) {
            if (news[i] != ESCAPE) {
                luaL_error(ms->L, "invalid use of '%c' in replacement string", ESCAPE);
            }
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            push_one_capture(ms, news[i] - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

void add_value(match_state_t* ms, luaL_Buffer* b, const char* s, const char* e, int replacement_type)
{
    lua_State* L = ms->L;
    switch (replacement_type) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_one_capture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default: // a number or a string
        add_string(ms, b, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s)); // nil or false keep the original
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int str_gsub(lua_State* L)
{
    size_t srcl, lp;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    int replacement_type = lua_type(L, 3);
    size_t max_s = static_cast<size_t>(luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl + 1)));
    bool anchor = *p == '^';
    luaL_argcheck(L,
                  replacement_type == LUA_TNUMBER || replacement_type == LUA_TSTRING ||
                      replacement_type == LUA_TFUNCTION || replacement_type == LUA_TTABLE,
                  3, "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    match_state_t ms;
    init_match_state(&ms, L, src, srcl, p, lp);
    size_t n = 0;
    while (n < max_s) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e) {
            n++;
            add_value(&ms, &b, src, e, replacement_type);
        }
        if (e && e > src) {
            src = e; // skip a non-empty match
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) {
            break;
        }
    }
    luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, static_cast<lua_Integer>(n));
    return 2;
}

const luaL_Reg PATTERN_FUNCTIONS[] = {
    {"find", str_find},
    {"match", str_match},
    {"gmatch", str_gmatch},
    {"gsub", str_gsub},
    {nullptr, nullptr},
};

} // namespace

void lua_patterns_open(lua_State* L)
{
    lua_getglobal(L, "string");
    if (lua_istable(L, -1)) {
        luaL_setfuncs(L, PATTERN_FUNCTIONS, 0);
    }
    lua_pop(L, 1);
}
