// The overlay pass: every active UI element with a ScreenRect (Image with its sprite and fill,
// RawImage, Text) drawn in screen pixels over the post-processed picture, in depth-first scene
// order so that later elements lie on top, turned about its pivot by its node's rotation about
// the screen's axis. Colours and textures are used as authored (sRGB
// values straight into the sRGB picture).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Scene.h"
#include "platform/io/TextEncoding.h"
#include "platform/render/Sprite.h"
#include "platform/render/Texture.h"
#include "platform/render/gl/GlDevice.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"
#include "platform/ui/ScreenRect.h"
#include "platform/ui/Text.h"

namespace vela::gl {

namespace {

// Draws the active scene's UI as one textured triangle list after another, in the order of the
// scene walk. DrawOverlay visits the nodes, lets AddQuad or AddFilled append to a shared vertex
// vector, turns those vertices about the pivot and then uploads, draws and clears them. Strings
// become 8-bit masks through Font and stay as textures in OverlayCache under their size and text.
// A used flag on the cached entries, cleared at the start of the pass and set while drawing,
// decides which textures are deleted at its end. The caller must have bound the target framebuffer
// and set the viewport, and ReleaseOverlay must run to free the textures.
struct Vertex {
    float x, y, u, v, r, g, b, a;
};

// One font face found through fontconfig, rasterised by FreeType.
class Font {
public:
    // The face goes before the library, because FT_Done_FreeType also destroys the faces the
    // library still has and would leave m_face dangling.
    ~Font() {
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }
    // Opens the font on the first call and remembers the outcome. After a failure later calls
    // return false at once, so the font search and its log line happen once per Font rather than
    // every frame.
    bool Ready() {
        if (m_tried) return m_face != nullptr;
        m_tried = true;
        const std::string path = FindFontFile();
        if (path.empty()) {
            Debug::LogError("Overlay text: fontconfig finds no sans-serif font");
            return false;
        }
        if (FT_Init_FreeType(&m_library) || FT_New_Face(m_library, path.c_str(), 0, &m_face)) {
            Debug::LogErrorFormat("Overlay text: FreeType cannot open {0}", path);
            m_face = nullptr;
            return false;
        }
        return true;
    }
    // The text as an 8-bit coverage mask (rows top-down), its lines centred.
    bool Raster(const std::string& in_text, int in_pixelSize, std::vector<std::uint8_t>& out_mask, int& out_width,
                int& out_height) {
        if (!Ready()) return false;
        // The size is held to 4..256 pixels here only; the cache key keeps the size asked for, so
        // 300 and 400 give equal masks under two entries.
        FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(std::clamp(in_pixelSize, 4, 256)));
        // FreeType's scaled metrics are in 1/64 pixel, so the shift by 6 gives whole pixels: 960
        // becomes 15.
        const int ascender = static_cast<int>(m_face->size->metrics.ascender >> 6);
        const int lineHeight = static_cast<int>(m_face->size->metrics.height >> 6);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (;;) {
            // Splits at newlines and keeps empty lines: "a\n" gives "a" and "", and an empty text
            // gives one empty line. The list therefore has at least one entry, which the
            // max_element below relies on.
            const std::size_t nl = in_text.find('\n', start);
            lines.push_back(in_text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        std::vector<int> widths;
        for (const std::string& line : lines) widths.push_back(LineWidth(line));
        // At least one pixel each way, so that a text without visible width still makes a valid
        // texture.
        out_width = std::max(1, *std::max_element(widths.begin(), widths.end()));
        out_height = std::max(1, lineHeight * static_cast<int>(lines.size()));
        out_mask.assign(static_cast<std::size_t>(out_width) * out_height, 0);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            // Centres the line within the widest one: a 60 pixel line in a 100 pixel mask starts
            // at 20.
            int penX = (out_width - widths[l]) / 2;
            const int baseline = static_cast<int>(l) * lineHeight + ascender;
            for (char32_t c : Decode(lines[l])) {
                // A glyph that fails to load is skipped without moving the pen; LineWidth leaves
                // it out in the same way, so the centring still fits.
                if (FT_Load_Char(m_face, c, FT_LOAD_RENDER)) continue;
                const FT_GlyphSlot g = m_face->glyph;
                for (unsigned row = 0; row < g->bitmap.rows; ++row)
                    for (unsigned col = 0; col < g->bitmap.width; ++col) {
                        const int x = penX + g->bitmap_left + static_cast<int>(col);
                        const int y = baseline - g->bitmap_top + static_cast<int>(row);
                        // Bearings can push a glyph's pixels outside the box measured from
                        // advances alone; those pixels are cut off instead of being written
                        // outside the mask.
                        if (x < 0 || y < 0 || x >= out_width || y >= out_height) continue;
                        std::uint8_t& dst = out_mask[static_cast<std::size_t>(y) * out_width + x];
                        // Keeps the stronger coverage where neighbouring glyphs overlap, so that
                        // the empty part of one bitmap does not erase the glyph before it.
                        dst = std::max(dst, g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col]);
                    }
                penX += static_cast<int>(g->advance.x >> 6);
            }
        }
        return true;
    }

private:
    // Asks fontconfig for its best match, which need not be the named family: when that is not
    // installed, a substitute's file comes back. An empty string means no configuration, no match
    // or no file name.
    static std::string FindFontFile() {
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config) return {};
        std::string file;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* path = nullptr;
            // The path belongs to the match pattern, so it is copied into the string before the
            // pattern is destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                file = reinterpret_cast<const char*>(path);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        FcConfigDestroy(config);
        return file;
    }
    // UTF-8 to code points, through the engine's decoder (an ill-formed sequence gives U+FFFD).
    static std::vector<char32_t> Decode(const std::string& in_text) {
        const std::u16string units = Utf8ToUtf16(in_text);
        std::vector<char32_t> out;
        out.reserve(units.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            const char32_t unit = units[i];
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. A surrogate without its partner is passed on as it is.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
                out.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                ++i;
            } else {
                out.push_back(unit);
            }
        }
        return out;
    }
    // Adds up the advances, each cut to whole pixels just as Raster moves its pen; the two must
    // round alike or lines would sit off centre. It replaces the glyph loaded in the face's slot.
    int LineWidth(const std::string& in_line) {
        int width = 0;
        for (char32_t c : Decode(in_line))
            if (!FT_Load_Char(m_face, c, FT_LOAD_DEFAULT)) width += static_cast<int>(m_face->glyph->advance.x >> 6);
        return width;
    }

    bool m_tried = false;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

// One cached text. A texture of 0 means no mask has been made, either because the entry is new or
// because rasterising failed.
struct TextEntry {
    GLuint texture = 0;
    int width = 0, height = 0;
    bool used = false;
};


// Two triangles sharing the diagonal a-c. The uv rectangle may have a negative height, which flips
// the picture: {0, 1, 1, -1} gives v = 1 at the rectangle's y and v = 0 at its far side.
void AddQuad(std::vector<Vertex>& out, Rect in_rect, Rect in_uv, const Color& in_c) {
    const float x0 = in_rect.x, y0 = in_rect.y, x1 = in_rect.x + in_rect.width, y1 = in_rect.y + in_rect.height;
    const float u0 = in_uv.x, v0 = in_uv.y, u1 = in_uv.x + in_uv.width, v1 = in_uv.y + in_uv.height;
    const Vertex a{x0, y0, u0, v0, in_c.r, in_c.g, in_c.b, in_c.a}, b{x0, y1, u0, v1, in_c.r, in_c.g, in_c.b, in_c.a},
        c{x1, y1, u1, v1, in_c.r, in_c.g, in_c.b, in_c.a}, d{x1, y0, u1, v0, in_c.r, in_c.g, in_c.b, in_c.a};
    out.insert(out.end(), {a, b, c, a, c, d});
}

// The point of the rectangle's border hit by the ray from in_centre at in_angle (radians).
Vector2 BorderPoint(Rect in_rect, Vector2 in_centre, float in_angle) {
    // Takes the nearest of the sides the ray heads towards; in_centre must lie in the rectangle or
    // on its border. For a 100 by 50 rectangle at the origin, centre (50, 25) and angle 0, only
    // the right side counts: t = 50, giving (100, 25). The 1e-6 limits keep a ray parallel to a
    // side from dividing by almost zero.
    const float dx = std::cos(in_angle), dy = std::sin(in_angle);
    float t = 1e30f;
    if (dx > 1e-6f) t = std::min(t, (in_rect.x + in_rect.width - in_centre.x) / dx);
    if (dx < -1e-6f) t = std::min(t, (in_rect.x - in_centre.x) / dx);
    if (dy > 1e-6f) t = std::min(t, (in_rect.y + in_rect.height - in_centre.y) / dy);
    if (dy < -1e-6f) t = std::min(t, (in_rect.y - in_centre.y) / dy);
    if (t > 1e29f) t = 0;
    return {in_centre.x + dx * t, in_centre.y + dy * t};
}

// A filled image: the part of the rectangle the fill amount shows, as triangles.
void AddFilled(std::vector<Vertex>& out, const Image& in_image, Rect in_rect, Rect in_uv, const Color& in_c) {
    const float fill = std::clamp(in_image.FillAmount(), 0.0f, 1.0f);
    if (fill <= 0) return;
    // A full image is a plain quad for every fill method. This also keeps a full circle out of the
    // wedge code, where the sweep's two ends would meet.
    if (fill >= 1) {
        AddQuad(out, in_rect, in_uv, in_c);
        return;
    }
    const int origin = in_image.FillOrigin();
    // Maps a point to the uv it has in the whole rectangle, so a partial fill uncovers the picture
    // without stretching it.
    auto vertexAt = [&](Vector2 p) {
        const float s = in_rect.width > 0 ? (p.x - in_rect.x) / in_rect.width : 0;
        const float t = in_rect.height > 0 ? (p.y - in_rect.y) / in_rect.height : 0;
        return Vertex{p.x, p.y, in_uv.x + s * in_uv.width, in_uv.y + t * in_uv.height, in_c.r, in_c.g, in_c.b, in_c.a};
    };
    switch (in_image.FillMethod()) {
        case ImageFillMethod::Horizontal: {
            Rect r = in_rect, uv = in_uv;
            // Rectangle and uv shrink together, so the picture is cropped, not squeezed. With
            // origin 1 the far edge stays put: x = 10, width 100 and fill 0.25 give a 25 wide
            // strip at x = 85, showing u from 0.75 to 1 of a full texture.
            r.width *= fill;
            uv.width *= fill;
            if (origin == 1) r.x = in_rect.x + in_rect.width - r.width, uv.x = in_uv.x + in_uv.width - uv.width;
            AddQuad(out, r, uv, in_c);
            return;
        }
        case ImageFillMethod::Vertical: {
            Rect r = in_rect, uv = in_uv;
            r.height *= fill;
            uv.height *= fill;
            if (origin == 1) r.y = in_rect.y + in_rect.height - r.height, uv.y = in_uv.y + in_uv.height - uv.height;
            AddQuad(out, r, uv, in_c);
            return;
        }
        default: break;
    }
    constexpr float pi = 3.14159265f;
    Vector2 centre{in_rect.x + in_rect.width * 0.5f, in_rect.y + in_rect.height * 0.5f};
    float start = 0, span = 2 * pi;
    // Wraps any origin into 0..3 so that it can index the tables below; the second modulo is for
    // negative values, -1 giving 3.
    const int o = ((origin % 4) + 4) % 4;
    if (in_image.FillMethod() == ImageFillMethod::Radial360) {
        // Origins bottom, right, top, left.
        const float starts[4] = {-pi / 2, 0, pi / 2, pi};
        start = starts[o];
    } else if (in_image.FillMethod() == ImageFillMethod::Radial180) {
        // Origins bottom, left, top, right: the centre is that edge's middle.
        const Vector2 centres[4] = {{centre.x, in_rect.y}, {in_rect.x, centre.y}, {centre.x, in_rect.y + in_rect.height},
                                    {in_rect.x + in_rect.width, centre.y}};
        const float starts[4] = {pi, pi / 2, 0, -pi / 2};
        centre = centres[o];
        start = starts[o];
        span = pi;
    } else {
        // Radial90 origins bottom left, top left, top right, bottom right: the centre is that corner.
        const Vector2 corners[4] = {{in_rect.x, in_rect.y}, {in_rect.x, in_rect.y + in_rect.height},
                                    {in_rect.x + in_rect.width, in_rect.y + in_rect.height}, {in_rect.x + in_rect.width, in_rect.y}};
        const float starts[4] = {pi / 2, 0, -pi / 2, pi};
        centre = corners[o];
        start = starts[o];
        span = pi / 2;
    }
    // Clockwise on screen (y up) is decreasing angle; Radial180/90 sweep from their start the
    // way the fill grows.
    const float direction = in_image.FillClockwise() ? -1.0f : 1.0f;
    // For example, Radial360 from the top (start pi/2), clockwise, at fill 0.25: the sweep is pi/2
    // and ends at angle 0, uncovering the top right quarter.
    const float sweep = span * fill;
    // Wedges from the centre between the sweep's ends and every corner inside it: between two
    // of these the border is one straight edge, so the wedges cover the part exactly.
    std::vector<float> steps{0.0f, sweep};
    const Vector2 corners[4] = {{in_rect.x, in_rect.y},
                                {in_rect.x + in_rect.width, in_rect.y},
                                {in_rect.x, in_rect.y + in_rect.height},
                                {in_rect.x + in_rect.width, in_rect.y + in_rect.height}};
    for (const Vector2& corner : corners) {
        const float dx = corner.x - centre.x, dy = corner.y - centre.y;
        // In Radial90 one corner is the centre itself and has no direction from it.
        if (std::abs(dx) < 1e-4f && std::abs(dy) < 1e-4f) continue;
        float t = direction * (std::atan2(dy, dx) - start);
        // Distance from the start along the sweep, brought into 0..2 pi; fmod keeps the sign,
        // hence the added turn. With start pi/2 and clockwise, a corner at pi/4 gives pi/4, while
        // one at 3 pi/4 gives -pi/4 and becomes 7 pi/4, beyond a quarter sweep.
        t = std::fmod(std::fmod(t, 2 * pi) + 2 * pi, 2 * pi);
        if (t > 0 && t < sweep) steps.push_back(t);
    }
    std::sort(steps.begin(), steps.end());
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        // Skips wedges with practically no angle, as when a corner falls on an end of the sweep.
        if (steps[i + 1] - steps[i] < 1e-6f) continue;
        out.push_back(vertexAt(centre));
        out.push_back(vertexAt(BorderPoint(in_rect, centre, start + direction * steps[i])));
        out.push_back(vertexAt(BorderPoint(in_rect, centre, start + direction * steps[i + 1])));
    }
}

}  // namespace

// Per device: the font and the textures of the texts drawn last frame.
struct OverlayCache {
    Font font;
    // The key is the pixel size, a newline and the text. The digits end at the first newline, so
    // different pairs cannot collide. Colour is left out because the mask is tinted when drawn.
    std::map<std::string, TextEntry> texts;
};

void GlDevice::DrawOverlay() {
    // Made at the first overlay, and again after ReleaseOverlay; the font itself is only looked
    // for when a text needs a mask.
    if (!overlay) overlay = std::make_shared<OverlayCache>();
    OverlayCache& cache = *overlay;
    for (auto& [key, entry] : cache.texts) entry.used = false;
    Program* program = GetProgram("PASS_OVERLAY");
    // Leaving here skips the clean-up at the end, so the cached texts survive although their flags
    // were just cleared.
    if (!program) return;
    glUseProgram(program->id);
    glUniform2f(program->Uniform("u_screenSize"), static_cast<float>(width), static_cast<float>(height));
    glUniform1i(program->Uniform("u_texture"), 0);
    const GLint alphaMask = program->Uniform("u_alphaMask");
    // Depth plays no part: draw order alone decides what is on top. Culling is off because the
    // quads and wedges come in either winding.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // Alpha has its own factors, so the target gathers coverage as a + d(1 - a): a target that is
    // opaque stays opaque under translucent elements.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(overlayVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, overlayBuffer);
    glActiveTexture(GL_TEXTURE0);
    std::vector<Vertex> vertices;
    // Draws and empties the shared vertices, so the next element starts from an empty list. With
    // nothing to draw, as for an image at fill 0, it makes no GL call.
    auto drawVertices = [&](GLuint in_texture, bool in_mask) {
        if (vertices.empty()) return;
        glBindTexture(GL_TEXTURE_2D, in_texture);
        glUniform1i(alphaMask, in_mask ? 1 : 0);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(),
                     GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
        ++stats.drawCalls;
        vertices.clear();
    };

    Scene::Active().Walk([&](Node& in_node) {
        if (!in_node.IsAlive() || !in_node.ActiveInHierarchy()) return;
        Ref<ScreenRect> screenRect = in_node.GetComponent<ScreenRect>();
        if (!screenRect) return;
        const Rect rect = screenRect->ScreenRectangle();
        if (rect.width <= 0 || rect.height <= 0) return;
        // The node's turn about the screen's axis (degrees, counter-clockwise), about the
        // element's pivot: a spinner turns its node.
        const float turn = in_node.EulerAngles().z;
        // The remainder treats whole turns as no turn: 360 gives 0 and 720 gives 0. Unturned
        // elements keep their exact pixel positions.
        const bool turned = std::abs(std::remainder(turn, 360.0f)) > 1e-3f;
        const Vector2 pivot = screenRect->Pivot();
        // The pivot is a fraction of the rectangle: x = 100, width 200 and pivot 0.5 put the
        // turning point at 200.
        const Vector2 centre{rect.x + rect.width * pivot.x, rect.y + rect.height * pivot.y};
        // Turns the waiting vertices in place before they are drawn. Only positions change, so the
        // texture turns with the shape.
        auto draw = [&](GLuint in_texture, bool in_mask) {
            if (turned) {
                const float a = turn * Deg2Rad, c = std::cos(a), s = std::sin(a);
                for (Vertex& v : vertices) {
                    const float x = v.x - centre.x, y = v.y - centre.y;
                    v.x = centre.x + x * c - y * s;
                    v.y = centre.y + x * s + y * c;
                }
            }
            drawVertices(in_texture, in_mask);
        };
        // A node with several of these components draws Image, then RawImage, then Text, so its
        // text lies on its own background.
        if (Ref<Image> image = in_node.GetComponent<Image>(); image && image->Enabled()) {
            GLuint texture = whiteTexture;
            Rect uv{0, 0, 1, 1};
            if (const auto& sprite = image->GetSprite(); sprite && sprite->GetTexture()) {
                const Texture2D& t = *sprite->GetTexture();
                // An upload inside TextureFor binds on the active unit, so unit 0 is selected
                // first; drawVertices binds the texture it needs afterwards.
                glActiveTexture(GL_TEXTURE0);
                texture = TextureFor(t, false, true);
                const Rect r = sprite->TextureRect();
                // Turns the sprite's texel rectangle into texture fractions: 64 texels starting at
                // 128 in a 512 wide texture give u = 0.25 and width 0.125.
                uv = {r.x / static_cast<float>(t.Width()), r.y / static_cast<float>(t.Height()),
                      r.width / static_cast<float>(t.Width()), r.height / static_cast<float>(t.Height())};
            }
            AddFilled(vertices, *image, rect, uv, image->GetColor());
            draw(texture, false);
        }
        if (Ref<RawImage> raw = in_node.GetComponent<RawImage>(); raw && raw->Enabled()) {
            GLuint texture = whiteTexture;
            if (const auto t = raw->GetTexture()) {
                glActiveTexture(GL_TEXTURE0);
                // A name of 0 keeps the white texture, so the element shows as a plain rectangle
                // in its colour.
                if (GLuint name = TextureFor(*t, false, true)) texture = name;
            }
            AddQuad(vertices, rect, {0, 0, 1, 1}, raw->GetColor());
            draw(texture, false);
        }
        if (Ref<Text> text = in_node.GetComponent<Text>(); text && text->Enabled() && !text->GetText().empty()) {
            const int size = static_cast<int>(std::lround(text->FontSize()));
            const std::string key = std::to_string(size) + "\n" + text->GetText();
            TextEntry& entry = cache.texts[key];
            // Rasterises only when the entry has no texture. A failed text comes back here every
            // frame, which stays cheap while the font is missing because Ready remembers that.
            if (!entry.texture) {
                std::vector<std::uint8_t> mask;
                if (cache.font.Raster(text->GetText(), size, mask, entry.width, entry.height)) {
                    glGenTextures(1, &entry.texture);
                    glActiveTexture(GL_TEXTURE0);
                    glBindTexture(GL_TEXTURE_2D, entry.texture);
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, entry.width, entry.height, 0, GL_RED, GL_UNSIGNED_BYTE, mask.data());
                    // The texture has a single level, and GL's default minifying filter expects
                    // mipmaps; without this setting the texture would be incomplete.
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                    // Clamping keeps linear filtering at the mask's border from blending in the
                    // opposite edge.
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                }
            }
            // Set even when there is no texture, so the sweep below keeps the entry of a text
            // still in the scene.
            entry.used = true;
            if (entry.texture) {
                // Centred in the element's rectangle, one texel a pixel; the mask's rows are
                // top-down, so v runs from 1 at the bottom.
                const float x = std::floor(rect.x + (rect.width - static_cast<float>(entry.width)) * 0.5f);
                const float y = std::floor(rect.y + (rect.height - static_cast<float>(entry.height)) * 0.5f);
                AddQuad(vertices, {x, y, static_cast<float>(entry.width), static_cast<float>(entry.height)}, {0, 1, 1, -1},
                        text->GetColor());
                draw(entry.texture, true);
            }
        }
    });
    // Texts not drawn this frame give their textures back.
    for (auto it = cache.texts.begin(); it != cache.texts.end();) {
        if (it->second.used) {
            ++it;
            continue;
        }
        if (it->second.texture) glDeleteTextures(1, &it->second.texture);
        // Erasing returns the next entry, so the loop moves on without touching the removed one.
        it = cache.texts.erase(it);
    }
    glBindVertexArray(0);
    // Blending is switched off again, but the depth test and culling stay off; later passes must
    // set what they need.
    glDisable(GL_BLEND);
}

void GlDevice::ReleaseOverlay() {
    // The cache does not delete its textures when destroyed, so they are deleted here first, with
    // the GL context current. Dropping the cache then closes the font, provided nothing else
    // shares it.
    if (!overlay) return;
    for (auto& [key, entry] : overlay->texts)
        if (entry.texture) glDeleteTextures(1, &entry.texture);
    overlay.reset();
}

}  // namespace vela::gl
