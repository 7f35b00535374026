// The fonts of laid-out text: one Pango font map over a fontconfig configuration of the
// program's own, which holds the installed fonts and the fonts that the task loaded from its
// archive. A task's font is found by its family name ahead of an installed font of that
// family, so that the task looks the same on every machine; characters that the chosen font
// lacks come from other fonts, as fontconfig's fallback finds them.
#pragma once

#include "platform/VFS.h"

typedef struct _PangoFontMap PangoFontMap;

// Whether the task's scripts (the archive's .lua files) make text layouts: whether any names
// create_text_layout.
bool text_fonts_scripts_make_layouts(const VFS& vfs);

// Starts loading Pango and reading fontconfig's configuration on a thread of their own, for a
// task that will make layouts: the first layout then waits only for what is left of it. Does
// nothing once the font map is made or the loading has started; the process joins the thread
// before it ends.
void text_fonts_load_ahead();

// The font map, made on the first call (Pango loaded, fontconfig's configuration read, the
// task's fonts added), or null (logged once) when text layouts are not available.
PangoFontMap* text_fonts_map();

// Makes a font file of the task usable in layouts. Its bytes are copied into memory that has
// no name in any file system, so nothing of the font is left where another user could read
// it. A file with the same bytes as one added before is not added again. Until the font map
// is made this only keeps the copy; afterwards the configuration is rebuilt with the font.
// False (logged) when the copy cannot be made.
bool text_fonts_add_file(const VFS::FileView& file);
