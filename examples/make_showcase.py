#!/usr/bin/env python3
"""Writes the bundled example glimpse, examples/showcase/: a product on a turntable in a studio
that uses every kind of content the viewer builds and plays.

    python3 examples/make_showcase.py [--glimpse PATH/TO/glimpse]

The output is the same on every run: fixed GUIDs, fixed numbers, PNG images and mesh records
made here byte for byte. The compressed meshes are written by `glimpse mesh --compress` (the
viewer's own compressor), so the program must be built first (default: build/glimpse).
"""
import argparse
import base64
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(HERE, "showcase")
ASSETS = os.path.join(OUT, "assets")


# ---------------------------------------------------------------- PNG images (RGB, 8 bit)

def png(width, height, pixel):
    """PNG bytes of an image whose pixel(x, y) gives (r, g, b) in 0..255."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def checker(x, y):
    return (230, 230, 225) if (x // 4 + y // 4) % 2 == 0 else (40, 90, 160)


def gradient(x, y):
    t = y / 31.0
    return (int(70 + 150 * t), int(75 + 150 * t), int(85 + 160 * t))


def face(background, mark):
    """A sign face: a coloured panel with a lighter bar whose place tells the faces apart."""
    def pixel(x, y):
        return (250, 250, 250) if mark(x, y) else background
    return pixel


FACES = [
    ("Logo", "face_logo.png", face((200, 40, 40), lambda x, y: 4 <= x < 12 and 2 <= y < 6)),
    ("Specs", "face_specs.png", face((30, 120, 60), lambda x, y: y in (1, 3, 5))),
    ("Price", "face_price.png", face((30, 60, 170), lambda x, y: x in (2, 13))),
]


# ---------------------------------------------------------------- mesh records

def v3(x, y, z):
    return {"x": round(x, 5), "y": round(y, 5), "z": round(z, 5)}


def v2(x, y):
    return {"x": x, "y": y}


def bounds(points):
    lo = [min(p[i] for p in points) for i in range(3)]
    hi = [max(p[i] for p in points) for i in range(3)]
    return {"m_Center": v3(*[(a + b) / 2 for a, b in zip(lo, hi)]),
            "m_Extent": v3(*[(b - a) / 2 for a, b in zip(lo, hi)])}


def translation(tx, ty, tz):
    m = {f"e{r}{c}": (1.0 if r == c else 0.0) for c in range(4) for r in range(4)}
    m["e03"], m["e13"], m["e23"] = float(tx), float(ty), float(tz)
    return m


def product_body():
    """An eight-sided column (the product), side walls and a top cap, two sub-meshes."""
    sides, radius, height = 8, 0.3, 0.6
    vertices, normals, uv, triangles = [], [], [], []
    for i in range(sides + 1):
        a = 2 * math.pi * i / sides
        c, s = math.cos(a), math.sin(a)
        for y in (0.0, height):
            vertices.append((radius * c, y, radius * s))
            normals.append((c, 0.0, s))
            uv.append((i / sides, y / height))
    for i in range(sides):
        b = 2 * i
        triangles += [b, b + 1, b + 2, b + 2, b + 1, b + 3]
    side_count = len(triangles)
    centre = len(vertices)
    vertices.append((0.0, height, 0.0))
    normals.append((0.0, 1.0, 0.0))
    uv.append((0.5, 0.5))
    for i in range(sides):
        a = 2 * math.pi * i / sides
        vertices.append((radius * math.cos(a), height, radius * math.sin(a)))
        normals.append((0.0, 1.0, 0.0))
        uv.append((0.5 + 0.5 * math.cos(a), 0.5 + 0.5 * math.sin(a)))
    for i in range(sides):
        triangles += [centre, centre + 1 + (i + 1) % sides, centre + 1 + i]
    whole = bounds(vertices)
    return {
        "name": "ProductBody",
        "vertices": [v3(*p) for p in vertices],
        "normals": [v3(*n) for n in normals],
        "uv": [v2(round(u, 5), round(w, 5)) for u, w in uv],
        "triangles": triangles,
        "bounds": whole,
        "subMeshes": [
            {"bounds": whole, "topology": 0, "indexStart": 0, "indexCount": side_count, "baseVertex": 0,
             "firstVertex": 0, "vertexCount": centre},
            {"bounds": bounds(vertices[centre:]), "topology": 0, "indexStart": side_count,
             "indexCount": len(triangles) - side_count, "baseVertex": 0, "firstVertex": centre,
             "vertexCount": len(vertices) - centre},
        ],
    }


def display_arm():
    """A square tube of three rings skinned to two bones (root at y 0, elbow at y 0.5)."""
    half, rings = 0.04, (0.0, 0.5, 1.0)
    corners = [(-half, -half), (half, -half), (half, half), (-half, half)]
    vertices, normals, weights = [], [], []
    for ring, y in enumerate(rings):
        for x, z in corners:
            vertices.append((x, y, z))
            length = math.hypot(x, z)
            normals.append((x / length, 0.0, z / length))
            elbow = ring / 2.0
            weights.append({"m_Weight0": 1.0 - elbow, "m_Weight1": elbow, "m_Weight2": 0.0, "m_Weight3": 0.0,
                            "m_BoneIndex0": 0, "m_BoneIndex1": 1, "m_BoneIndex2": 0, "m_BoneIndex3": 0})
    triangles = []
    for ring in range(len(rings) - 1):
        for side in range(4):
            a, b = ring * 4 + side, ring * 4 + (side + 1) % 4
            triangles += [a, a + 4, b, b, a + 4, b + 4]
    return {
        "name": "DisplayArm",
        "vertices": [v3(*p) for p in vertices],
        "normals": [v3(*n) for n in normals],
        "triangles": triangles,
        "bindposes": [translation(0, 0, 0), translation(0, -0.5, 0)],
        "bounds": bounds(vertices),
        "boneWeights": weights,
    }


def sign_panel():
    """The glass sign: one double-sided 0.8 x 0.4 panel, centred."""
    w, h = 0.4, 0.2
    quad = [(-w, -h, 0.0), (w, -h, 0.0), (-w, h, 0.0), (w, h, 0.0)]
    return {
        "name": "SignPanel",
        "vertices": [v3(*p) for p in quad + quad],
        "normals": [v3(0, 0, -1)] * 4 + [v3(0, 0, 1)] * 4,
        "uv": [v2(0, 0), v2(1, 0), v2(0, 1), v2(1, 1)] * 2,
        "triangles": [0, 2, 1, 2, 3, 1, 4, 5, 6, 6, 5, 7],
        "bounds": bounds(quad),
    }


def compress_mesh(glimpse, record, out_name, work):
    plain = os.path.join(work, out_name + ".plain")
    with open(plain, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=4)
    result = subprocess.run([glimpse, "mesh", "--compress", plain, os.path.join(ASSETS, out_name)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"glimpse mesh --compress failed for {out_name}: {result.stderr.strip()}")


# ---------------------------------------------------------------- recipe

IDENTITY = {"x": 0, "y": 0, "z": 0, "w": 1}
ONE = {"x": 1, "y": 1, "z": 1}


def node(name, id_, parent, position, rotation=IDENTITY, scale=ONE, **extra):
    entry = {"name": name, "id": id_, "parentId": parent, "position": v3(*position), "scale": scale,
             "rotation": rotation}
    entry.update(extra)
    return entry


def material_guid(n):
    return f"0b9c8e7d-6a5f-4e3d-8c2b-1a0f9e8d7c{n:02d}"


def asset_guid(n):
    return f"7c1d52a0-3f3e-4c55-9a51-2b8f0a6d1e{n:02d}"


def colour(r, g, b, a=1.0):
    return {"x": r, "y": g, "z": b, "w": a}


def params(textures=(), floats=(), vectors=()):
    return {"textures": [{"name": n, "value": v} for n, v in textures],
            "floats": [{"name": n, "value": v} for n, v in floats],
            "vectors": [{"name": n, "value": v} for n, v in vectors]}


def track(name, keys):
    """A property track through (ms, value) keys, with the straight-line slope at each key."""
    frames = []
    for i, (t, v) in enumerate(keys):
        slope_in = slope_out = 0.0
        if i > 0:
            slope_in = (v - keys[i - 1][1]) / ((t - keys[i - 1][0]) / 1000.0)
        if i + 1 < len(keys):
            slope_out = (keys[i + 1][1] - v) / ((keys[i + 1][0] - t) / 1000.0)
        frames.append({"timeMillis": t, "value": v, "inTangent": round(slope_in, 4),
                       "outTangent": round(slope_out, 4)})
    return {"name": name, "keyframes": frames}


def recipe(inline_sign):
    m = {"backdrop": material_guid(1), "pedestal": material_guid(2), "paint": material_guid(3),
         "cover": material_guid(4), "arm": material_guid(5), "glass": material_guid(6),
         "screen": material_guid(7)}
    a = {"quad": asset_guid(1), "cube": asset_guid(2), "body": asset_guid(3), "arm": asset_guid(4),
         "sign": asset_guid(5), "builtinQuad": asset_guid(6), "builtinCube": asset_guid(7),
         "checker": asset_guid(8), "gradient": asset_guid(9), "builtinChecker": asset_guid(10),
         "flatNormal": asset_guid(11), "white": asset_guid(12), "videoSquare": asset_guid(13),
         "videoShort": asset_guid(14)}
    face_assets = {fid: asset_guid(20 + i) for i, (fid, _, _) in enumerate(FACES)}

    mesh_fields = lambda asset, mesh, mats, **kw: dict(meshAsset=asset, mesh=mesh, materials=mats, **kw)
    scene = {
        "basicNodes": [
            node("Stage", 1, -1, (0, 0, 0)),
            # Listed before its parent on purpose: the builder parents it once all nodes exist.
            node("Product", 3, 2, (0, 0.75, 0), rotation={"x": 0, "y": 0.3826834, "z": 0, "w": 0.9238795}),
            node("Turntable", 2, 1, (0, 0.1, 0)),
            node("Spare Turntable", 4, 1, (2, 0.1, 0), isEnabled=False),
            node("Arm Root", 5, 3, (0.35, 0, 0)),
            node("Arm Elbow", 6, 5, (0, 0.5, 0)),
        ],
        "meshes": [
            node("Backdrop", 10, 1, (-2, 0, 3), rotation={"x": 0, "y": 1, "z": 0, "w": 0},
                 scale={"x": 4, "y": 3, "z": 1},
                 **mesh_fields(a["quad"], "Quad", [m["backdrop"]], renderingLayerMask=1, castShadows=False)),
            node("Pedestal", 11, 2, (0, 0.25, 0), scale={"x": 1.2, "y": 0.5, "z": 1.2},
                 **mesh_fields(a["cube"], "Cube", [m["pedestal"]], castShadows=True)),
            node("Product Body", 13, 3, (0, 0, 0),
                 **mesh_fields(a["body"], "ProductBody", [m["paint"], m["paint"]], castShadows=True)),
            node("Glass Sign", 14, 1, (0, 1.9, 0.6),
                 **mesh_fields(a["sign"], "SignPanel", [m["glass"]], castShadows=False)),
            node("Screen", 15, 1, (1.6, 0.8, 1.5), rotation={"x": 0, "y": 0.2588190, "z": 0, "w": 0.9659258},
                 scale={"x": 1.6, "y": 0.9, "z": 1},
                 **mesh_fields(a["builtinQuad"], "Primitives/Quad", [m["screen"]])),
            node("Dust Cover", 16, 2, (0, 0.85, 0), scale={"x": 0.9, "y": 0.8, "z": 0.9},
                 **mesh_fields(a["builtinCube"], "Primitives/Cube", [m["cover"]])),
        ],
        "skinnedMeshes": [
            node("Display Arm", 12, 3, (0.35, 0, 0),
                 **mesh_fields(a["arm"], "DisplayArm", [m["arm"]], castShadows=True), rootBone=5, bones=[5, 6]),
        ],
        "lights": [
            node("Sun", 20, -1, (0, 10, 0),
                 rotation={"x": 0.4082483, "y": -0.4082483, "z": 0.1691942, "w": 0.8001031},
                 type="directional", colour={"r": 1, "g": 0.956, "b": 0.839, "a": 1}, intensity=1.2,
                 useShadowMap=True, shadowMapResolution=2048, shadowMapNearPlane=0.2, indirectMultiplier=1),
            node("Key", 21, 1, (2, 3, -2),
                 rotation={"x": 0.3535534, "y": -0.3535534, "z": 0.1464466, "w": 0.8535534},
                 type="spot", colour={"r": 1, "g": 1, "b": 1, "a": 1}, range=12, spotAngle=40,
                 lightlayersMask=1, intensity=3, useColorTemperature=True, colorTemperature=5200,
                 shape={"shape": "pyramid", "sizeX": 1, "sizeY": 0.5}),
            node("Fill", 22, 1, (-3, 2, -1), type="point", colour={"r": 0.8, "g": 0.85, "b": 1, "a": 1},
                 range=8, intensity=0.6),
            node("Softbox", 23, 1, (0, 3.5, 0), rotation={"x": 0.7071068, "y": 0, "z": 0, "w": 0.7071068},
                 type="area", colour={"r": 1, "g": 0.98, "b": 0.95, "a": 1}, range=6, intensity=2,
                 indirectMultiplier=0.5),
        ],
        "cameras": [
            node("Main Camera", 30, -1, (0, 1.6, -6), rotation={"x": 0.0436194, "y": 0, "z": 0, "w": 0.9990482},
                 fieldOfView=35, nearClipPlane=0.1, farClipPlane=100),
        ],
        "reflectionProbes": [
            node("Room Probe", 40, 1, (0, 1.5, 0), size=v3(10, 4, 10), blendDistance=0.5, nearClip=0.1,
                 farClip=50, captureCullingMask=-1),
        ],
    }

    materials = [
        # Not a base material's name: the viewer's default (Lit) serves, and "_MainTex" and
        # "_Color" reach the Lit shader's "_BaseMap" and "_BaseColor" through the alias groups.
        {"guid": m["backdrop"], "name": "Backdrop",
         "parameters": params(textures=[("_MainTex", a["gradient"])],
                              vectors=[("_Color", colour(0.9, 0.92, 1.0))])},
        {"guid": m["pedestal"], "name": "Lit",
         "parameters": params(textures=[("_BaseMap", a["builtinChecker"])],
                              floats=[("_Metallic", 0.0), ("_Smoothness", 0.3)],
                              vectors=[("_BaseColor", colour(0.85, 0.85, 0.85)),
                                       ("_BaseMap_ST", {"x": 4, "y": 2, "z": 0, "w": 0})])},
        {"guid": m["paint"], "name": "Lit",
         "parameters": params(textures=[("_BaseMap", a["checker"]), ("_BumpMap", a["flatNormal"])],
                              floats=[("_Metallic", 0.6), ("_Glossiness", 0.8), ("_BumpScale", 1.0)],
                              vectors=[("_BaseColor", colour(1.0, 1.0, 1.0)),
                                       ("_EmissionColor", colour(0.0, 0.0, 0.0))])},
        {"guid": m["cover"], "name": "LitTransparent",
         "parameters": params(floats=[("_Smoothness", 0.95)],
                              vectors=[("_BaseColor", colour(0.8, 0.9, 1.0, 0.35))])},
        {"guid": m["arm"], "name": "Unlit",
         "parameters": params(textures=[("_BaseMap", a["white"])],
                              vectors=[("_Color", colour(0.95, 0.55, 0.1))])},
        {"guid": m["glass"], "name": "Glass",
         "parameters": params(floats=[("_Smoothness", 0.9), ("_Opacity", 0.85)],
                              vectors=[("_BaseColor", colour(1.0, 1.0, 1.0, 0.9))])},
        {"guid": m["screen"], "name": "Video",
         "parameters": params(floats=[("_Lerp", 0.0)], vectors=[("_BaseColor", colour(1.0, 1.0, 1.0))])},
    ]

    glass_panels = [
        node("Sign Faces", 50, 1, (0, 0, 0),
             panels=[{"faceId": fid, "faceTexture": face_assets[fid]} for fid, _, _ in FACES],
             rendererMaterial=m["glass"], applyToId=14),
    ]

    # One animation, 10 s. "Complete" covers 0-8 s; "Spin" (8-9 s) is a quick turn that is
    # spliced into whatever pose holds the "Sub_Spin" marker.
    markers = [
        (0, "PoseBegin_Complete"), (0, "PoseBegin_Intro"), (0, "Glass_SetFace_Logo"),
        (100, "Audio_Whoosh"),
        (1000, "Sub_Spin"),
        (2000, "PoseEnd_Intro"), (2000, "Glass_TransitionToFace_Specs"), (2000, "Audio_Chime"),
        (2000, "PoseBegin_Features"),
        # The embedded video: enters, holds, exits; on a portrait screen (the device's usual
        # aspect) it enters later and holds shorter, which the aspect-named spans say.
        (3000, "PoseBegin_EnterVideo"), (3000, "Audio_Click"),
        (3200, "PoseBegin_EnterVideoportrait"),
        (3500, "PoseEnd_EnterVideo"), (3500, "PoseBegin_HoldOnVideo"),
        (3600, "PoseEnd_EnterVideoportrait"), (3600, "PoseBegin_HoldOnVideoportrait"),
        (4400, "PoseEnd_HoldOnVideoportrait"), (4400, "PoseBegin_ExitVideoportrait"),
        (4500, "PoseEnd_HoldOnVideo"), (4500, "PoseBegin_ExitVideo"),
        (4900, "PoseEnd_ExitVideoportrait"),
        (5000, "PoseEnd_ExitVideo"), (5000, "PoseEnd_Features"), (5000, "Glass_TransitionToFace_Price"),
        # A close-up that exists only when the embedded video plays.
        (5000, "[playEmbeddedVideo]PoseBegin_ScreenTour"),
        (5500, "Still_Hero"),
        (6000, "PoseEnd_ScreenTour"),
        (6500, "Audio_Pop"),
        (8000, "PoseEnd_Complete"),
        (8000, "PoseBegin_Spin"), (9000, "PoseEnd_Spin"),
    ]
    targets = [
        {"id": 2, "properties": [track("rotationEuler.y", [(0, 0.0), (8000, 360.0), (9000, 720.0)])]},
        {"id": 3, "properties": [
            track("position.y", [(0, 0.75), (2000, 0.95), (8000, 0.75)]),
            track("scale.x", [(0, 0.8), (1000, 1.0)]),
            track("scale.y", [(0, 0.8), (1000, 1.0)]),
            track("scale.z", [(0, 0.8), (1000, 1.0)]),
        ]},
        {"id": 6, "properties": [track("rotationEuler.z", [(2000, 0.0), (3000, 35.0), (5000, 0.0)])]},
        {"id": 13, "properties": [
            track("material._EmissionColor.b", [(2000, 0.0), (2500, 0.6), (3000, 0.0)]),
            track("material._Smoothness", [(0, 0.8), (5000, 0.4)]),
        ]},
        # The cover is lifted off at 2 s: active until then, inactive from then on.
        {"id": 16, "properties": [
            track("material._BaseColor.a", [(0, 0.35), (1900, 0.1)]),
            track("m_IsActive", [(0, 1.0), (1999, 1.0), (2000, 0.0)]),
        ]},
        # The spare turntable shows up for the hero still.
        {"id": 4, "properties": [track("m_IsActive", [(0, 0.0), (5399, 0.0), (5400, 1.0)])]},
        {"id": 21, "properties": [track("m_Intensity", [(0, 0.5), (2000, 3.0), (8000, 3.0)])]},
        {"id": 22, "properties": [track("m_Color.b", [(0, 1.0), (8000, 0.6)])]},
        {"id": 15, "properties": [track("material._Lerp", [(3000, 0.0), (3500, 1.0), (4500, 1.0), (5000, 0.0)])]},
    ]
    animations = [{
        "name": "Showcase", "lengthMillis": 10000, "wrapMode": "Once", "targetObjects": targets,
        "markers": [{"TimeMs": t, "Value": v} for t, v in markers],
    }]

    def file_asset(guid, path, kind):
        return {"guid": guid, "path": path, "storageType": "File", "assetType": kind}

    def builtin_asset(guid, path, kind):
        return {"guid": guid, "path": path, "storageType": "BuiltIn", "assetType": kind}

    assets = [
        file_asset(a["quad"], "Quad", "mesh"),
        file_asset(a["cube"], "cube.rmesh", "mesh"),
        file_asset(a["body"], "product_body.rmesh", "mesh"),
        file_asset(a["arm"], "display_arm.rmesh", "mesh"),
        {"guid": a["sign"], "storageType": "Inline", "assetType": "mesh", "rawData": inline_sign},
        builtin_asset(a["builtinQuad"], "Primitives/Quad", "mesh"),
        builtin_asset(a["builtinCube"], "Primitives/Cube", "mesh"),
        file_asset(a["checker"], "checker.png", "image"),
        file_asset(a["gradient"], "gradient.png", "image"),
        builtin_asset(a["builtinChecker"], "Textures/Checker", "image"),
        builtin_asset(a["flatNormal"], "Textures/FlatNormal", "image"),
        builtin_asset(a["white"], "Textures/White", "image"),
    ] + [file_asset(face_assets[fid], file, "image") for fid, file, _ in FACES] + [
        # The embedded videos (made by make_showcase_videos.sh), played from the glimpse's
        # own location.
        dict(file_asset(a["videoSquare"], "video_square.mp4", "video"), sourceId="video_square"),
        dict(file_asset(a["videoShort"], "video_short.mp4", "video"), sourceId="video_short"),
    ]

    return {
        "version": 4,
        "sceneObjects": scene,
        "materials": materials,
        "animations": animations,
        "glassMultiPanels": glass_panels,
        "assets": assets,
        "postProcess": {"name": "Studio", "features": ["bloom", "tonemapping"]},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--glimpse", default=os.path.join(ROOT, "build", "glimpse"),
                        help="the glimpse program that compresses the meshes (default: build/glimpse)")
    args = parser.parse_args()
    if not os.access(args.glimpse, os.X_OK):
        sys.exit(f"build the glimpse program first, or pass --glimpse: {args.glimpse}")
    os.makedirs(ASSETS, exist_ok=True)

    images = [("checker.png", png(16, 16, checker)), ("gradient.png", png(4, 32, gradient))]
    images += [(file, png(16, 8, pixel)) for _, file, pixel in FACES]
    for name, data in images:
        with open(os.path.join(ASSETS, name), "wb") as f:
            f.write(data)

    with tempfile.TemporaryDirectory() as work:
        compress_mesh(args.glimpse, product_body(), "product_body.rmesh", work)
        compress_mesh(args.glimpse, display_arm(), "display_arm.rmesh", work)

    sign = base64.b64encode(json.dumps(sign_panel(), separators=(",", ":")).encode("utf-8")).decode("ascii")
    with open(os.path.join(OUT, "recipe_default.json"), "w", encoding="utf-8") as f:
        json.dump(recipe(sign), f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
