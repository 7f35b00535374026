// The fonts of laid-out text: the task's font files in sealed anonymous memory, a fontconfig
// configuration of the program's own that prefers them, and the Pango font map over it.
#include "platform/TextFonts.h"

#include "app/log.h"
#include "platform/PangoLibrary.h"

#include <fontconfig/fontconfig.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// One font file of the task. fontconfig, cairo and HarfBuzz open fonts by path; the path of
// the descriptor in /proc/self/fd opens the same anonymous memory again, in this process only.
struct font_file_t {
    int fd;           // sealed memfd with the file's bytes; open until the process ends
    size_t size;
    uint64_t hash;
    bool refused;     // fontconfig could not read it: not offered again
};

std::vector<font_file_t> g_files;
PangoFontMap* g_map = nullptr; // made once, kept until the process ends
bool g_map_tried = false;

struct FcConfigDestroyer {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using fc_config_ptr = std::unique_ptr<FcConfig, FcConfigDestroyer>;

// ---- Font files ---------------------------------------------------------------------------

// FNV-1a: cheap, and a match is confirmed byte for byte.
uint64_t hash_bytes(const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; i++) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return hash;
}

std::string font_path(int fd)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return path;
}

bool same_bytes(const font_file_t& known, const void* data, size_t size, uint64_t hash)
{
    if (known.size != size || known.hash != hash) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, known.fd, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    bool same = memcmp(mapped, data, size) == 0;
    munmap(mapped, size);
    return same;
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A sealed memfd holding the bytes, or -1 (logged).
int copy_to_anonymous_memory(const VFS::FileView& file)
{
    int fd = memfd_create("tavrel-font", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        log(LOG_ERROR, "Font file %s cannot be used in text layouts: %s", file.name, strerror(errno));
        return -1;
    }
    // Sealed, so that nothing can change the font under the libraries that read it.
    if (!write_all(fd, file.data, file.size) ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        log(LOG_ERROR, "Font file %s cannot be used in text layouts: %s", file.name, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// ---- The configuration --------------------------------------------------------------------

std::string xml_escaped(const char* text)
{
    std::string escaped;
    for (const char* c = text; *c; c++) {
        switch (*c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += *c; break;
        }
    }
    return escaped;
}

// Rules that leave out every installed font of a family that the task's fonts bring. They
// apply to the fonts added after them: the installed ones, not the task's, added before.
std::string task_family_rules(FcFontSet* task_fonts)
{
    std::string patterns;
    for (int i = 0; task_fonts && i < task_fonts->nfont; i++) {
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString(task_fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; n++) {
            patterns += "<pattern><patelt name=\"family\"><string>" +
                        xml_escaped(reinterpret_cast<const char*>(family)) + "</string></patelt></pattern>";
        }
    }
    return "<fontconfig><selectfont><rejectfont>" + patterns + "</rejectfont></selectfont></fontconfig>";
}

void add_task_fonts(FcConfig* config)
{
    for (font_file_t& file : g_files) {
        if (file.refused) {
            continue;
        }
        std::string path = font_path(file.fd);
        if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
            log(LOG_ERROR, "A font of the task cannot be used in text layouts: fontconfig cannot read it");
            file.refused = true;
        }
    }
}

// fontconfig's own configuration as its files say, or null; its fonts are listed later, once
// the task's fonts and rules are in (in that order, or the rules would not see them). Logs
// nothing: the loading ahead runs it on a thread of its own.
fc_config_ptr read_system_config()
{
    return fc_config_ptr(FcInitLoadConfig());
}

// ---- Loading ahead ------------------------------------------------------------------------

// Loading Pango and reading fontconfig's configuration are most of the first layout's time.
// A task that makes layouts has both done on a thread of their own while its window opens;
// the first layout waits for that thread and takes the configuration it read.
struct preload_t {
    std::thread thread;
    fc_config_ptr config; // written by the thread, read after it has been joined

    ~preload_t() { finish(); }

    void finish()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

preload_t g_preload;

// The configuration read ahead, if there was a loading ahead and it could read one.
fc_config_ptr take_preloaded_config()
{
    g_preload.finish();
    return std::move(g_preload.config);
}

// ---- The configuration --------------------------------------------------------------------

// `system` (or fontconfig's own configuration, read now) with the task's fonts ahead of
// installed ones, or null (logged).
fc_config_ptr build_config(fc_config_ptr system)
{
    fc_config_ptr config = system ? std::move(system) : read_system_config();
    if (!config) {
        log(LOG_ERROR, "Text layouts are not available: fontconfig's configuration cannot be read");
        return nullptr;
    }
    add_task_fonts(config.get());
    std::string rules = task_family_rules(FcConfigGetFonts(config.get(), FcSetApplication));
    if (!FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue)) {
        // The task's fonts still work, behind installed fonts of the same family.
        log(LOG_ERROR, "Installed fonts cannot give way to the task's fonts in text layouts");
    }
    if (!FcConfigBuildFonts(config.get())) {
        log(LOG_ERROR, "Text layouts are not available: fontconfig cannot list the installed fonts");
        return nullptr;
    }
    return config;
}

// The configuration becomes fontconfig's current one as well: Pango starts fontconfig's
// default configuration in a thread of its own unless there is a current one, which would read
// every configuration file a second time before the first layout. From then on cairo's own
// font selection (select_font_face) finds the task's fonts the same way.
void make_current(const pango_library_t& pango, PangoFontMap* map, FcConfig* config)
{
    // Both hold references of their own.
    FcConfigSetCurrent(config);
    pango.pango_fc_font_map_set_config(reinterpret_cast<PangoFcFontMap*>(map), config);
}

// Puts a fresh configuration under the font map; Pango then finds fonts anew for every layout.
void refresh_config(const pango_library_t& pango)
{
    fc_config_ptr config = build_config(nullptr);
    if (config) {
        make_current(pango, g_map, config.get());
    }
}

PangoFontMap* make_map()
{
    fc_config_ptr preloaded = take_preloaded_config();
    const pango_library_t* pango = pango_library();
    if (!pango) {
        return nullptr;
    }
    fc_config_ptr config = build_config(std::move(preloaded));
    if (!config) {
        return nullptr;
    }
    FcConfigSetCurrent(config.get()); // before Pango looks for one
    PangoFontMap* map = pango->pango_cairo_font_map_new();
    make_current(*pango, map, config.get());
    return map;
}

} // namespace

void text_fonts_load_ahead()
{
    if (g_map_tried || g_preload.thread.joinable()) {
        return;
    }
    try {
        g_preload.thread = std::thread([] {
            if (pango_library_load()) {
                g_preload.config = read_system_config();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the first layout loads everything itself, as without this.
    }
}

bool text_fonts_scripts_make_layouts(const VFS& vfs)
{
    static const char NAME[] = "create_text_layout";
    for (size_t i = 0; i < vfs.file_count(); i++) {
        VFS::FileView file = vfs.get_file_view(i);
        size_t length = file.name ? strlen(file.name) : 0;
        if (length < 4 || strcmp(file.name + length - 4, ".lua") != 0) {
            continue;
        }
        if (memmem(file.data, file.size, NAME, sizeof NAME - 1)) {
            return true;
        }
    }
    return false;
}

PangoFontMap* text_fonts_map()
{
    if (!g_map_tried) {
        g_map_tried = true;
        g_map = make_map();
    }
    return g_map;
}

bool text_fonts_add_file(const VFS::FileView& file)
{
    uint64_t hash = hash_bytes(file.data, file.size);
    for (const font_file_t& known : g_files) {
        if (same_bytes(known, file.data, file.size, hash)) {
            return true;
        }
    }
    int fd = copy_to_anonymous_memory(file);
    if (fd < 0) {
        return false;
    }
    g_files.push_back(font_file_t{fd, file.size, hash, false});
    if (g_map) {
        refresh_config(*pango_library());
    }
    return true;
}
