/*
 * Keeps a render texture's sides within limits and marks a resize as new content, so the two
 * version counters tell a renderer about it.
 */
#include "platform/render/RenderTexture.h"

#include <algorithm>

namespace vela {

namespace {
constexpr int MaxRenderTextureSide = 8192;
}

RenderTexture::RenderTexture(int in_width, int in_height, std::string in_name)
    : Texture("RenderTexture", std::move(in_name)),
      m_width(std::clamp(in_width, 1, MaxRenderTextureSide)),
      m_height(std::clamp(in_height, 1, MaxRenderTextureSide)) {}

void RenderTexture::SetSize(int in_width, int in_height) {
    m_width = std::clamp(in_width, 1, MaxRenderTextureSide);
    m_height = std::clamp(in_height, 1, MaxRenderTextureSide);
    // Raised even when clamping leaves the size as it was, as with 9000 on a side already at 8192.
    BumpContentVersion();
}

}  // namespace vela
