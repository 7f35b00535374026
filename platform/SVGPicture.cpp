// Raster pictures of SVG image elements in the full reading: the href (a data: picture in
// base64, or a file of the archive named relative to the SVG file's own directory) decoded
// once through the program's picture loader and under its limits, and placed in the
// element's viewport as preserveAspectRatio says.
#include "platform/SVGParserInternal.h"

#include "app/log.h"
#include "platform/Buffer.h"
#include "platform/LoadPicture.h"
#include "platform/VFS.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace svg_parser {

namespace {

// What a warning calls the picture: the start of a data: href, or the file's name.
std::string picture_what(const char* href)
{
    const size_t SHOWN = 40;
    std::string what(href, strnlen(href, SHOWN + 1));
    if (what.size() > SHOWN) {
        what.resize(SHOWN);
        what += "...";
    }
    return what;
}

bool starts_with(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// The archive name of `href` relative to the directory of `document`; false for what lies
// outside the archive: an absolute path, a URL with a scheme, or a climb above its root.
bool archive_name(const char* document, const char* href, std::string* out)
{
    if (href[0] == '/' || href[0] == '\\' || strchr(href, ':') != nullptr) {
        return false;
    }
    std::vector<std::string> parts;
    const char* slash = strrchr(document, '/');
    std::string path = slash ? std::string(document, static_cast<size_t>(slash - document + 1)) : std::string();
    path += href;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) {
        return false;
    }
    out->clear();
    for (const std::string& part : parts) {
        *out += (out->empty() ? "" : "/") + part;
    }
    return true;
}

// The bytes of a base64 data: href's payload, spaces and line breaks skipped; false when
// memory runs out.
bool decode_base64(const char* text, Buffer* out)
{
    size_t length = strlen(text);
    if (!out->resize(length)) {
        return false;
    }
    size_t kept = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!is_space(static_cast<char>(c))) {
            out->data()[kept++] = c;
        }
    }
    return out->resize(kept) && out->b64_decode();
}

} // namespace

void free_pictures(svg_picture_t* picture)
{
    while (picture) {
        svg_picture_t* next = picture->next;
        cairo_surface_destroy(picture->surface);
        free(picture);
        picture = next;
    }
}

void Parser::warn_picture(const char* href, const char* reason) const
{
    log(LOG_WARNING, "%s: picture %s not drawn: %s", m_name, picture_what(href).c_str(), reason);
}

// The picture that `href` names, decoded at its first use; null when it cannot be drawn (said
// once per href).
cairo_surface_t* Parser::picture_for(const char* href)
{
    auto known = m_picture_cache.find(href);
    if (known != m_picture_cache.end()) {
        return known->second;
    }
    cairo_surface_t* surface = nullptr;
    if (m_picture_cache.size() >= MAX_PICTURES) {
        warn_picture(href, "the file has too many pictures");
    } else if (m_picture_pixels >= MAX_PICTURE_PIXELS) {
        warn_picture(href, "the file's pictures are too large all told");
    } else {
        surface = decode_picture(href, picture_what(href).c_str());
    }
    if (surface) {
        long long pixels = static_cast<long long>(cairo_image_surface_get_width(surface)) *
                           cairo_image_surface_get_height(surface);
        if (m_picture_pixels + pixels > MAX_PICTURE_PIXELS) {
            warn_picture(href, "the file's pictures are too large all told");
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
        m_picture_pixels += pixels;
    }
    m_picture_cache.emplace(href, surface);
    return surface;
}

// Decodes the picture of one href; null, with one warning (or the picture loader's line, which
// names the file and the reason), when it cannot be drawn.
cairo_surface_t* Parser::decode_picture(const char* href, const char* what)
{
    std::string loader_name = std::string(m_name) + ": picture " + what;
    if (starts_with(href, "data:")) {
        const char* comma = strchr(href, ',');
        if (!comma) {
            warn_picture(href, "a data: reference without data");
            return nullptr;
        }
        std::string header(href + 5, static_cast<size_t>(comma - href - 5));
        if (starts_with(header.c_str(), "image/svg+xml")) {
            warn_picture(href, "SVG drawings are not drawn as pictures");
            return nullptr;
        }
        if (header.size() < 7 || strcasecmp(header.c_str() + header.size() - 7, ";base64") != 0) {
            warn_picture(href, "only base64 data is read");
            return nullptr;
        }
        if (strnlen(comma + 1, MAX_PICTURE_DATA + 1) > MAX_PICTURE_DATA) {
            warn_picture(href, "its data is larger than 32 MiB");
            return nullptr;
        }
        Buffer bytes;
        if (!decode_base64(comma + 1, &bytes)) {
            warn_picture(href, "out of memory");
            return nullptr;
        }
        VFS::FileView view(loader_name.c_str(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return load_picture(view, LOAD_PICTURE_ARGB32);
    }
    std::string name;
    if (!archive_name(m_name, href, &name)) {
        warn_picture(href, "only data: pictures and files of the archive are drawn");
        return nullptr;
    }
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".svg") == 0) {
        warn_picture(href, "SVG drawings are not drawn as pictures");
        return nullptr;
    }
    VFS::FileView file = m_files ? m_files->get_file_data(name.c_str()) : VFS::FileView();
    if (!file.is_valid()) {
        warn_picture(href, ("the archive has no file " + name).c_str());
        return nullptr;
    }
    VFS::FileView view(loader_name.c_str(), file.data, file.size);
    return load_picture(view, LOAD_PICTURE_ARGB32);
}

void Parser::add_picture(const Element& element, const style_t& style, const xform_t& xform)
{
    const char* href = element.href();
    if (!href || !*href) {
        return;
    }
    double x = length_attribute(element, "x", AXIS_X, 0);
    double y = length_attribute(element, "y", AXIS_Y, 0);
    double width = length_attribute(element, "width", AXIS_X, -1);
    double height = length_attribute(element, "height", AXIS_Y, -1);
    if (width == 0 || height == 0) {
        return;  // an empty viewport shows nothing: the picture is not even read
    }
    cairo_surface_t* surface = picture_for(href);
    if (!surface) {
        return;
    }
    double box[4] = {0, 0, static_cast<double>(cairo_image_surface_get_width(surface)),
                     static_cast<double>(cairo_image_surface_get_height(surface))};
    // A size not given is the picture's own.
    width = width < 0 ? box[2] : width;
    height = height < 0 ? box[3] : height;
    if (!(width > 0 && height > 0)) {
        return;
    }
    svg_picture_t* picture = static_cast<svg_picture_t*>(calloc(1, sizeof(svg_picture_t)));
    if (!picture) {
        fail("out of memory");
        return;
    }
    if (m_last_picture) {
        m_last_picture->next = picture;
    } else {
        m_first_picture = picture;
    }
    m_last_picture = picture;
    picture->surface = cairo_surface_reference(surface);
    copy_xform(xform, picture->xform);
    picture->viewport[0] = static_cast<float>(x);
    picture->viewport[1] = static_cast<float>(y);
    picture->viewport[2] = static_cast<float>(width);
    picture->viewport[3] = static_cast<float>(height);
    xform_t fit = multiply(translation(x, y), fit_box(element.attribute("preserveAspectRatio"), box, width, height));
    copy_xform(fit, picture->fit);
    picture->opacity = static_cast<float>(style.opacity);
    picture->flags = style.visibility && !style.display_none ? SVG_FLAGS_VISIBLE : 0;
    picture->group = m_current_group;
    picture->order = m_order++;
    if (style.clip_path) {
        // Object-bounding-box clips refer to the viewport, in the image's units.
        double corners[4][2] = {{x, y}, {x + width, y}, {x, y + height}, {x + width, y + height}};
        float bounds[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; i++) {
            float px = static_cast<float>(xform.a * corners[i][0] + xform.c * corners[i][1] + xform.e);
            float py = static_cast<float>(xform.b * corners[i][0] + xform.d * corners[i][1] + xform.f);
            bounds[0] = i == 0 ? px : std::min(bounds[0], px);
            bounds[1] = i == 0 ? py : std::min(bounds[1], py);
            bounds[2] = i == 0 ? px : std::max(bounds[2], px);
            bounds[3] = i == 0 ? py : std::max(bounds[3], py);
        }
        picture->clip = make_clip(*style.clip_path, xform, bounds);
    }
}

} // namespace svg_parser
