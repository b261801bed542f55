// The viewer's shaders: one source for OpenGL 3.3 core and OpenGL ES 3.0. The renderer puts the
// "#version" line, the precision lines and the variant's defines in front:
//   one of PASS_MESH, PASS_SHADOW, PASS_FLAT, PASS_SKY, PASS_BLOOM, PASS_OVERLAY;
//   with PASS_MESH one of MAT_LIT, MAT_UNLIT, MAT_GLASS, MAT_VIDEO; SKINNED for skinned meshes;
//   FLAT with PASS_SKY for one flat colour (the benchmark's floor); ALPHA_CLIP for materials
//   with "_AlphaClip" on (pixels below "_Cutoff" alpha are dropped);
//   VERTEX_SHADER or FRAGMENT_SHADER.
// Variants carry only what a draw uses, so that no pixel pays for an absent map or light:
//   HAS_BASE_MAP, HAS_BUMP_MAP, HAS_GLOSS_MAP, HAS_OCCLUSION_MAP, HAS_EMISSION,
//   HAS_EMISSION_MAP, HAS_SHADOW (the first directional light's map), HAS_SKY (image-based
//   ambient light, diffuse from spherical harmonics; with SKY_SPECULAR_SH the specular light
//   too, for texture cameras and blended surfaces), HAS_REFLECTION; NUM_DIR, NUM_POINT and NUM_SPOT lights, in that
//   order in the light arrays.
// SCREEN: the draw goes to the screen picture, an 8-bit target: exposure, tone mapping
// (TONEMAP 1 neutral, 2 ACES), saturation and vignette are applied here and the colour is
// written sRGB-encoded, so the multisampled picture resolves straight into the output without a
// full-screen pass. Without SCREEN (render textures) the colour is written linear.
// Colours arrive linear (the renderer converts sRGB-authored colours); sRGB textures are
// decoded by the GPU.

#ifndef NUM_DIR
#define NUM_DIR 0
#endif
#ifndef NUM_POINT
#define NUM_POINT 0
#endif
#ifndef NUM_SPOT
#define NUM_SPOT 0
#endif
#ifndef TONEMAP
#define TONEMAP 0
#endif

#if defined(FRAGMENT_SHADER) && defined(SCREEN)
// ---------------------------------------------------------------- the screen picture's look
uniform float u_exposure;
uniform float u_saturation;
uniform float u_vignette;
uniform vec2 u_screenSize;

vec3 Aces(vec3 x) {
    x *= 0.6;
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}
vec3 Neutral(vec3 x) {
    // A soft shoulder that keeps the mid tones.
    return x / (1.0 + max(x - 0.6, 0.0) * 0.8);
}
vec3 ToSrgb(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    vec3 low = c * 12.92;
    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return mix(high, low, vec3(lessThanEqual(c, vec3(0.0031308))));
}
vec4 Display(vec3 c, float alpha) {
    c *= u_exposure;
#if TONEMAP == 2
    c = Aces(c);
#elif TONEMAP == 1
    c = Neutral(c);
#endif
    float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = mix(vec3(luma), c, u_saturation);
    vec2 d = (gl_FragCoord.xy / u_screenSize - 0.5) * 2.0;
    c *= 1.0 - u_vignette * clamp(dot(d, d) * 0.5, 0.0, 1.0);
    return vec4(ToSrgb(c), alpha);
}
#else
vec4 Display(vec3 c, float alpha) { return vec4(c, alpha); }
#endif

#define MAX_LIGHTS 8
#define MAX_BONES 64

#if defined(PASS_MESH) || defined(PASS_SHADOW) || defined(PASS_FLAT)
// ---------------------------------------------------------------- meshes
uniform mat4 u_model;
uniform mat4 u_viewProj;
#ifdef SKINNED
uniform mat4 u_bones[MAX_BONES];
#endif
// Shadow-map and reflection coordinates are linear in the world position: the vertices compute
// them and the pixels only divide.
#if defined(PASS_MESH) && defined(HAS_SHADOW)
uniform mat4 u_shadowMatrix;
#endif
#if defined(PASS_MESH) && defined(HAS_REFLECTION)
uniform mat4 u_reflectionViewProj;
#endif

#ifdef VERTEX_SHADER
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec4 a_tangent;
layout(location = 3) in vec2 a_uv;
layout(location = 4) in vec4 a_color;
layout(location = 5) in vec4 a_boneIndex;
layout(location = 6) in vec4 a_boneWeight;

out vec3 v_worldPos;
out vec3 v_normal;
out vec4 v_tangent;
out vec2 v_uv;
out vec4 v_color;
#if defined(PASS_MESH) && defined(HAS_SHADOW)
out vec4 v_shadowCoord;
#endif
#if defined(PASS_MESH) && defined(HAS_REFLECTION)
out vec4 v_reflectionClip;
#endif

void main() {
    mat4 model = u_model;
#ifdef SKINNED
    // Bones are in world space already (bone node world matrix times bind pose).
    model = u_bones[int(a_boneIndex.x)] * a_boneWeight.x + u_bones[int(a_boneIndex.y)] * a_boneWeight.y +
            u_bones[int(a_boneIndex.z)] * a_boneWeight.z + u_bones[int(a_boneIndex.w)] * a_boneWeight.w;
#endif
    vec4 world = model * vec4(a_position, 1.0);
    v_worldPos = world.xyz;
    // Inverse transpose for non-uniform scales.
    mat3 normalMatrix = transpose(inverse(mat3(model)));
    v_normal = normalMatrix * a_normal;
    v_tangent = vec4(mat3(model) * a_tangent.xyz, a_tangent.w);
    v_uv = a_uv;
    v_color = a_color;
#if defined(PASS_MESH) && defined(HAS_SHADOW)
    // Offset along the surface's normal against shadow acne.
    v_shadowCoord = u_shadowMatrix * vec4(world.xyz + v_normal * (0.02 * inversesqrt(max(dot(v_normal, v_normal), 1e-12))), 1.0);
#endif
#if defined(PASS_MESH) && defined(HAS_REFLECTION)
    v_reflectionClip = u_reflectionViewProj * world;
#endif
    gl_Position = u_viewProj * world;
}
#endif

#ifdef FRAGMENT_SHADER
in vec3 v_worldPos;
in vec3 v_normal;
in vec4 v_tangent;
in vec2 v_uv;
in vec4 v_color;
#if defined(PASS_MESH) && defined(HAS_SHADOW)
in vec4 v_shadowCoord;
#endif
#if defined(PASS_MESH) && defined(HAS_REFLECTION)
in vec4 v_reflectionClip;
#endif
layout(location = 0) out vec4 o_color;

#if defined(PASS_SHADOW)
void main() { o_color = vec4(1.0); }
#elif defined(PASS_FLAT)
uniform vec4 u_flatColor;
void main() { o_color = u_flatColor; }
#else

uniform vec3 u_cameraPos;
uniform vec4 u_baseColor;
uniform vec4 u_baseST;
uniform sampler2D u_baseMap;
uniform float u_cutoff;

// Lights: posRange = (position, range); colour = linear colour times intensity; dirSpot =
// (forward, cos of the outer half angle); spot2.x = cos of the inner half angle. Directional
// lights come first (the shadowed one at 0), then point lights, then spot lights.
uniform vec4 u_lightPosRange[MAX_LIGHTS];
uniform vec4 u_lightColor[MAX_LIGHTS];
uniform vec4 u_lightDirSpot[MAX_LIGHTS];
uniform vec4 u_lightSpot2[MAX_LIGHTS];
#ifdef HAS_SHADOW
uniform float u_shadowStrength;
uniform highp sampler2DShadow u_shadowMap;
#endif

#ifdef HAS_SKY
uniform samplerCube u_skyTex;
uniform float u_skyMaxLod;
// Irradiance of the sky as order-2 spherical harmonics (9 RGB coefficients, the cosine lobe
// folded in): diffuse ambient light without a texture tap.
uniform vec3 u_skySh[9];
#else
uniform vec3 u_ambientColor;
#endif

#ifdef HAS_REFLECTION
uniform sampler2D u_reflectionTex;
uniform float u_reflectionStrength;
#endif

#if defined(MAT_LIT)
uniform sampler2D u_bumpMap;
uniform float u_bumpScale;
uniform sampler2D u_metallicGlossMap;
uniform float u_metallic;
uniform float u_smoothness;
uniform sampler2D u_occlusionMap;
uniform float u_occlusionStrength;
uniform sampler2D u_emissionMap;
uniform vec3 u_emissionColor;
#endif
#if defined(MAT_GLASS)
uniform sampler2D u_nextMap;
uniform float u_lerp;
uniform float u_smoothness;
uniform float u_opacity;
#endif
#if defined(MAT_VIDEO)
uniform sampler2D u_videoTex;
uniform float u_lerp;
#endif

const float PI = 3.14159265;

#ifdef HAS_SHADOW
// One comparison: hard shadows (a filtered compare costs several times as much in software).
float ShadowAt(vec3 in_normal, vec3 in_toLight) {
    vec3 coord = v_shadowCoord.xyz / v_shadowCoord.w;
    float bias = 0.0015 + 0.003 * (1.0 - clamp(dot(in_normal, in_toLight), 0.0, 1.0));
    float lit = texture(u_shadowMap, vec3(clamp(coord.xy, 0.0, 1.0), coord.z - bias));
    float inside = step(0.0, coord.x) * step(coord.x, 1.0) * step(0.0, coord.y) * step(coord.y, 1.0) * step(coord.z, 1.0);
    return mix(1.0, lit, u_shadowStrength * inside);
}
#endif

vec3 Brdf(vec3 n, vec3 v, vec3 l, vec3 albedo, vec3 f0, float metallic, float roughness) {
    vec3 h = normalize(v + l);
    float nl = max(dot(n, l), 0.0);
    float nv = max(dot(n, v), 1e-4);
    float nh = max(dot(n, h), 0.0);
    float vh = max(dot(v, h), 0.0);
    float a = max(roughness * roughness, 0.002);
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    float D = a2 / (PI * d * d);
    float k = a * 0.5;
    float V = 0.25 / ((nl * (1.0 - k) + k) * (nv * (1.0 - k) + k));
    float fresnel = 1.0 - vh;
    float fresnel2 = fresnel * fresnel;
    vec3 F = f0 + (1.0 - f0) * (fresnel2 * fresnel2 * fresnel);
    vec3 diffuse = (1.0 - metallic) * albedo / PI;
    return (diffuse * (1.0 - F) + D * V * F) * nl * PI;
}

// Point and spot lights: the direction to the light and the range's smooth fall-off.
float Falloff(int i, vec3 p, out vec3 l) {
    vec3 toLight = u_lightPosRange[i].xyz - p;
    float d2 = max(dot(toLight, toLight), 1e-4);
    l = toLight * inversesqrt(d2);
    float range = max(u_lightPosRange[i].w, 1e-3);
    float f = d2 / (range * range);
    float smoothing = clamp(1.0 - f * f, 0.0, 1.0);
    return smoothing * smoothing / d2;
}

vec3 DirectLight(vec3 p, vec3 n, vec3 v, vec3 albedo, float metallic, float roughness) {
    vec3 sum = vec3(0.0);
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    vec3 l;
#if NUM_DIR > 0
    for (int i = 0; i < NUM_DIR; ++i) {
        l = -u_lightDirSpot[i].xyz;
        vec3 light = Brdf(n, v, l, albedo, f0, metallic, roughness) * u_lightColor[i].rgb;
#ifdef HAS_SHADOW
        if (i == 0) light *= ShadowAt(n, l);
#endif
        sum += light;
    }
#endif
#if NUM_POINT > 0
    for (int i = NUM_DIR; i < NUM_DIR + NUM_POINT; ++i) {
        float attenuation = Falloff(i, p, l);
        sum += Brdf(n, v, l, albedo, f0, metallic, roughness) * u_lightColor[i].rgb * attenuation;
    }
#endif
#if NUM_SPOT > 0
    for (int i = NUM_DIR + NUM_POINT; i < NUM_DIR + NUM_POINT + NUM_SPOT; ++i) {
        float attenuation = Falloff(i, p, l);
        float cd = dot(u_lightDirSpot[i].xyz, -l);
        float cosOuter = u_lightDirSpot[i].w, cosInner = u_lightSpot2[i].x;
        float s = clamp((cd - cosOuter) / max(cosInner - cosOuter, 1e-4), 0.0, 1.0);
        sum += Brdf(n, v, l, albedo, f0, metallic, roughness) * u_lightColor[i].rgb * (attenuation * s * s);
    }
#endif
    return sum;
}

#ifdef HAS_SKY
vec3 SkyIrradiance(vec3 n) {
    vec3 light = u_skySh[0] + u_skySh[1] * n.y + u_skySh[2] * n.z + u_skySh[3] * n.x + u_skySh[4] * (n.x * n.y) +
                 u_skySh[5] * (n.y * n.z) + u_skySh[6] * (3.0 * n.z * n.z - 1.0) + u_skySh[7] * (n.x * n.z) +
                 u_skySh[8] * (n.x * n.x - n.y * n.y);
    return max(light, vec3(0.0));
}
#endif

vec3 Ambient(vec3 n, vec3 v, vec3 albedo, float metallic, float roughness, float occlusion) {
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    float nv = clamp(dot(n, v), 0.0, 1.0);
    // Analytic fit of the environment BRDF.
    vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * nv)) * r.x + r.y;
    vec2 ab = vec2(-1.04, 1.04) * a004 + r.zw;
    vec3 specularWeight = f0 * ab.x + ab.y;
#ifdef HAS_SKY
    vec3 diffuseLight = SkyIrradiance(n);
#ifdef SKY_SPECULAR_SH
    // Seen through a reflecting surface, or faintly on a blended one: the sky's broad light in
    // the mirror direction.
    vec3 specularLight = SkyIrradiance(reflect(-v, n));
#else
    // One prefiltered tap: the mip chain stands for rougher surfaces.
    vec3 specularLight = textureLod(u_skyTex, reflect(-v, n), roughness * u_skyMaxLod).rgb;
#endif
#else
    vec3 diffuseLight = u_ambientColor;
    vec3 specularLight = u_ambientColor;
#endif
    return (diffuseLight * albedo * (1.0 - metallic) + specularLight * specularWeight) * occlusion;
}

vec3 PlanarReflection(vec3 p, vec3 color) {
#ifdef HAS_REFLECTION
    vec2 uv = v_reflectionClip.xy / v_reflectionClip.w * 0.5 + 0.5;
    vec4 reflected = texture(u_reflectionTex, uv);
    return color + reflected.rgb * reflected.a * u_reflectionStrength;
#else
    return color;
#endif
}

vec4 BaseColor(vec2 uv) {
#ifdef HAS_BASE_MAP
    return texture(u_baseMap, uv) * u_baseColor * v_color;
#else
    return u_baseColor * v_color;
#endif
}

void main() {
    vec2 uv = v_uv * u_baseST.xy + u_baseST.zw;
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec3 v = normalize(u_cameraPos - v_worldPos);
#if defined(MAT_LIT)
    vec4 base = BaseColor(uv);
#ifdef ALPHA_CLIP
    if (base.a < u_cutoff) discard;
#endif
#ifdef HAS_BUMP_MAP
    vec3 bump = texture(u_bumpMap, uv).xyz * 2.0 - 1.0;
    bump.xy *= u_bumpScale;
    if (dot(v_tangent.xyz, v_tangent.xyz) > 1e-8) {
        vec3 t = normalize(v_tangent.xyz - n * dot(n, v_tangent.xyz));
        vec3 b = cross(n, t) * (v_tangent.w < 0.0 ? -1.0 : 1.0);
        n = normalize(t * bump.x + b * bump.y + n * max(bump.z, 1e-3));
    }
#endif
#ifdef HAS_GLOSS_MAP
    vec4 mg = texture(u_metallicGlossMap, uv);
    float metallic = mg.r;
    float smoothness = mg.a * u_smoothness;
#else
    float metallic = u_metallic;
    float smoothness = u_smoothness;
#endif
    float roughness = 1.0 - clamp(smoothness, 0.0, 1.0);
#ifdef HAS_OCCLUSION_MAP
    float occlusion = mix(1.0, texture(u_occlusionMap, uv).g, u_occlusionStrength);
#else
    float occlusion = 1.0;
#endif
    vec3 color = DirectLight(v_worldPos, n, v, base.rgb, metallic, roughness) +
                 Ambient(n, v, base.rgb, metallic, roughness, occlusion);
#ifdef HAS_EMISSION_MAP
    color += texture(u_emissionMap, uv).rgb * u_emissionColor;
#elif defined(HAS_EMISSION)
    color += u_emissionColor;
#endif
    color = PlanarReflection(v_worldPos, color);
    o_color = Display(color, base.a);
#elif defined(MAT_GLASS)
    vec4 face = mix(texture(u_baseMap, uv), texture(u_nextMap, uv), clamp(u_lerp, 0.0, 1.0)) * u_baseColor;
    float roughness = 1.0 - clamp(u_smoothness, 0.0, 1.0);
    vec3 color = DirectLight(v_worldPos, n, v, face.rgb, 0.0, roughness) + Ambient(n, v, face.rgb, 0.0, roughness, 1.0);
    o_color = Display(color, clamp(face.a * u_opacity, 0.0, 1.0));
#elif defined(MAT_VIDEO)
    vec4 picture = texture(u_videoTex, uv) * u_baseColor;
    o_color = Display(picture.rgb, clamp(u_lerp, 0.0, 1.0) * u_baseColor.a);
#else
    vec4 base = BaseColor(uv);
#ifdef ALPHA_CLIP
    if (base.a < u_cutoff) discard;
#endif
    o_color = Display(PlanarReflection(v_worldPos, base.rgb), base.a);
#endif
}
#endif
#endif
#endif

#if defined(PASS_SKY)
// ---------------------------------------------------------------- sky (full-screen triangle)
// Drawn after the opaque meshes at the far plane, so covered pixels are never shaded.
// SKY_BAKE: one face of a cubemap holding the sky in its final screen look (all of the look but
// the vignette, which varies over the screen): drawn when the sky or the look changes, so that
// SKY_BAKED screen pixels only read it, without decoding, tone mapping or encoding each one.
#ifdef SKY_BAKED
uniform float u_vignette;
uniform vec2 u_screenSize;
#endif
#ifdef SKY_BAKE
// The face's direction for the target's (s, t) in -1..1, as GL lays out cube faces.
uniform mat3 u_face;
#else
uniform mat4 u_invViewProj;
#endif
#ifdef VERTEX_SHADER
out vec3 v_direction;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
#ifdef SKY_BAKE
    v_direction = u_face * vec3(p, 1.0);
#else
    // The view ray through this corner; rays interpolate linearly across the screen.
    vec4 farPoint = u_invViewProj * vec4(p, 1.0, 1.0);
    vec4 nearPoint = u_invViewProj * vec4(p, -1.0, 1.0);
    v_direction = farPoint.xyz / farPoint.w - nearPoint.xyz / nearPoint.w;
#endif
    gl_Position = vec4(p, 1.0, 1.0);
}
#endif
#ifdef FRAGMENT_SHADER
in vec3 v_direction;
uniform samplerCube u_skyTex;
layout(location = 0) out vec4 o_color;
void main() {
#if defined(FLAT)
    o_color = vec4(0.5, 0.5, 0.5, 1.0);
#elif defined(SKY_BAKED)
    vec3 c = textureLod(u_skyTex, v_direction, 0.0).rgb;
#ifdef VIGNETTE
    // The vignette's darkening of linear colour, on encoded colour: exact on the curve's power
    // segment (all but the darkest 1%), one scalar power a pixel instead of three.
    vec2 d = (gl_FragCoord.xy / u_screenSize - 0.5) * 2.0;
    float k = 1.0 - u_vignette * clamp(dot(d, d) * 0.5, 0.0, 1.0);
    c = max(pow(k, 1.0 / 2.4) * (c + 0.055) - 0.055, 0.0);
#endif
    o_color = vec4(c, 1.0);
#else
    // Level 0 (the sky's own sampler reads no other).
    o_color = Display(textureLod(u_skyTex, v_direction, 0.0).rgb, 1.0);
#endif
}
#endif
#endif

#if defined(PASS_BLOOM) || defined(PASS_RESOLVE)
// The full-screen triangle of the bloom and resolve passes, with its picture coordinates.
#ifdef VERTEX_SHADER
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#endif

#if defined(PASS_BLOOM)
// ---------------------------------------------------------------- bloom (small full-screen passes)
// On the sRGB-encoded output picture: what is brighter than the threshold, blurred over a 20x20
// pixel area by a 5x5 binomial grid of taps four pixels apart, each tap the average of 2x2
// pixels. The taps of neighbouring bloom pixels overlap, so each is made once:
//   BLOOM_MODE 0: the taps from the resolved picture (one bilinear read each);
//   BLOOM_MODE 2: the taps from the multisampled screen picture (desktop GL), one sample of each
//     of the 2x2 pixels (a different one per pixel);
//   BLOOM_MODE 3: the blur of the taps, at an eighth of the size;
//   BLOOM_MODE 1: the blur added onto the picture (additive blending; desktop GL adds it in
//     PASS_RESOLVE instead).
// Tap texel j stands for the pixels 4(j-1) and 4(j-1)+1 on each axis (clamped to the picture),
// and bloom texel b blurs the taps 2b..2b+4: the taps fill a quarter-size target, so that the
// costly reads run on many of the rasteriser's tiles. One variant per mode: a software
// rasteriser runs both sides of a branch.
#ifdef FRAGMENT_SHADER
in vec2 v_uv;
layout(location = 0) out vec4 o_color;
#if BLOOM_MODE == 2
uniform sampler2DMS u_samples;
#else
uniform sampler2D u_source;
#endif
uniform float u_threshold;
uniform float u_intensity;
vec3 BrightPart(vec3 c) {
    float brightness = max(c.r, max(c.g, c.b));
    return c * (max(brightness - u_threshold, 0.0) / max(1.0 - u_threshold, 1e-3));
}
void main() {
#if BLOOM_MODE == 0
    // Between the tap's two pixels on each axis.
    vec2 p = (floor(gl_FragCoord.xy) - 1.0) * 4.0 + 1.0;
    o_color = vec4(BrightPart(texture(u_source, p / vec2(textureSize(u_source, 0))).rgb), 1.0);
#elif BLOOM_MODE == 2
    ivec2 size = textureSize(u_samples);
    ivec2 p = (ivec2(gl_FragCoord.xy) - 1) * 4;
    ivec2 high = size - 1;
    ivec2 p0 = clamp(p, ivec2(0), high), p1 = clamp(p + 1, ivec2(0), high);
    vec3 sum = texelFetch(u_samples, p0, 0).rgb + texelFetch(u_samples, ivec2(p1.x, p0.y), 1 % SAMPLES).rgb +
               texelFetch(u_samples, ivec2(p0.x, p1.y), 2 % SAMPLES).rgb + texelFetch(u_samples, p1, 3 % SAMPLES).rgb;
    o_color = vec4(BrightPart(sum * 0.25), 1.0);
#elif BLOOM_MODE == 3
    ivec2 first = ivec2(gl_FragCoord.xy) * 2;
    vec3 sum = vec3(0.0);
    float weights[5] = float[5](1.0, 4.0, 6.0, 4.0, 1.0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) sum += texelFetch(u_source, first + ivec2(x, y), 0).rgb * (weights[x] * weights[y]);
    o_color = vec4(sum / 256.0, 1.0);
#else
    o_color = vec4(texture(u_source, v_uv).rgb * u_intensity, 1.0);
#endif
}
#endif
#endif

#if defined(PASS_RESOLVE)
// ---------------------------------------------------------------- resolve with bloom (desktop GL)
// One full-screen pass instead of a resolve copy and an additive pass: the average of the
// screen picture's SAMPLES samples plus the bloom texture (an eighth of the size, bilinear).
#ifdef FRAGMENT_SHADER
in vec2 v_uv;
layout(location = 0) out vec4 o_color;
uniform sampler2DMS u_samples;
uniform sampler2D u_bloom;
uniform float u_intensity;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < SAMPLES; ++i) sum += texelFetch(u_samples, p, i);
    sum *= 1.0 / float(SAMPLES);
    o_color = vec4(min(sum.rgb + texture(u_bloom, v_uv).rgb * u_intensity, vec3(1.0)), sum.a);
}
#endif
#endif

#if defined(PASS_OVERLAY)
// ---------------------------------------------------------------- screen-space overlay
// Vertices in screen pixels (origin bottom left) with texture coordinates and colour; the
// colour is sRGB as authored and written as it is.
uniform vec2 u_screenSize;
#ifdef VERTEX_SHADER
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    v_color = a_color;
    gl_Position = vec4(a_position / u_screenSize * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#ifdef FRAGMENT_SHADER
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_texture;
// 1: the texture is an 8-bit coverage mask (text), read from its red channel.
uniform int u_alphaMask;
layout(location = 0) out vec4 o_color;
void main() {
    vec4 t = texture(u_texture, v_uv);
    if (u_alphaMask == 1) t = vec4(1.0, 1.0, 1.0, t.r);
    o_color = t * v_color;
}
#endif
#endif
