/*
 * Gives position, colour and text to the panel nodes that ViewerScene::Build has made, skipping a
 * root that is not set. Dress adds children, images and a click handler on each call, so it should
 * run once per scene, after the bridge is set.
 */
#include "shell/ViewerPanels.h"

#include "platform/core/Node.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ScreenRect.h"
#include "platform/ui/Text.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/ViewerScene.h"

namespace viewerpanels {
namespace {

vela::Ref<vela::ScreenRect> Place(const vela::Ref<vela::Node>& in_node, vela::Vector2 in_anchor, vela::Vector2 in_position,
                                  vela::Vector2 in_size) {
    // Reuses a rect the node already has, so placing it again moves it and does not add a second
    // one.
    vela::Ref<vela::ScreenRect> rect = in_node->GetComponent<vela::ScreenRect>();
    if (!rect) rect = in_node->AddComponent<vela::ScreenRect>();
    rect->SetAnchor(in_anchor);
    rect->SetPosition(in_position);
    rect->SetSize(in_size);
    return rect;
}

vela::Ref<vela::Node> Child(const vela::Ref<vela::Node>& in_parent, const char* in_name) {
    vela::Ref<vela::Node> node = vela::Node::Create(in_name);
    node->SetParent(in_parent, false);
    return node;
}

}  // namespace

void Dress(const ViewerScene& in_scene) {
    if (in_scene.loadingRoot) {
        Place(in_scene.loadingRoot, {0.5f, 0}, {0, 40}, {320, 6});
        vela::Ref<vela::Node> track = Child(in_scene.loadingRoot, "Loading Track");
        track->SetSiblingIndex(0);  // under the bar
        track->AddComponent<vela::ScreenRect>()->SetStretch(true);
        track->AddComponent<vela::Image>()->SetColor({1, 1, 1, 0.25f});
        // Found by name, so this string must match the one in ViewerScene::Build, which also adds
        // the image and sets its fill amount to 0. Without a match the bar is left unstyled.
        if (vela::Ref<vela::Node> bar = in_scene.loadingRoot->Find("Loading Progress")) {
            bar->AddComponent<vela::ScreenRect>()->SetStretch(true);
            if (vela::Ref<vela::Image> image = bar->GetComponent<vela::Image>()) {
                image->SetFillMethod(vela::ImageFillMethod::Horizontal);
                image->SetFillOrigin(0);
                image->SetColor({1, 1, 1, 0.9f});
            }
        }
    }
    if (in_scene.errorRoot) {
        Place(in_scene.errorRoot, {0.5f, 0.5f}, {0, 0}, {420, 120});
        in_scene.errorRoot->AddComponent<vela::Image>()->SetColor({0.08f, 0.08f, 0.1f, 0.85f});
        vela::Ref<vela::Node> message = Child(in_scene.errorRoot, "Error Message");
        message->AddComponent<vela::ScreenRect>()->SetStretch(true);
        vela::Ref<vela::Text> text = message->AddComponent<vela::Text>();
        text->SetText("This glimpse could not be loaded.");
        text->SetFontSize(22);
    }
    if (in_scene.closeButtonRoot) {
        // The anchor is the top right corner, so the negative offsets move the button inwards.
        Place(in_scene.closeButtonRoot, {1, 1}, {-36, -36}, {44, 44});
        in_scene.closeButtonRoot->AddComponent<vela::Image>()->SetColor({0, 0, 0, 0.45f});
        vela::Ref<vela::Node> label = Child(in_scene.closeButtonRoot, "Close Label");
        label->AddComponent<vela::ScreenRect>()->SetStretch(true);
        vela::Ref<vela::Text> text = label->AddComponent<vela::Text>();
        text->SetText("\xC3\x97");  // the multiplication sign
        text->SetFontSize(30);
        // The handler keeps its own copy of the reference, because in_scene may be gone by the
        // time of a click. A bridge set in the scene after this point would not reach it.
        vela::Ref<NativeToVelaBridge> bridge = in_scene.bridge;
        in_scene.closeButtonRoot->AddComponent<vela::Button>()->OnClick.Add(in_scene.closeButtonRoot.Get(), [bridge] {
            if (bridge) bridge->CloseGlimpse();
        });
    }
}

}  // namespace viewerpanels
