// The viewer's shaders: one source for OpenGL 3.3 core and OpenGL ES 3.0. The renderer puts the
// "#version" line, the precision lines and the variant's defines in front:
//   one of PASS_MESH, PASS_SHADOW, PASS_FLAT, PASS_SKY, PASS_POST, PASS_BLOOM, PASS_OVERLAY;
//   with PASS_MESH one of MAT_LIT, MAT_UNLIT, MAT_GLASS, MAT_VIDEO; SKINNED for skinned meshes;
//   FLAT with PASS_SKY for one flat colour (the benchmark's floor); ALPHA_CLIP for materials
//   with "_AlphaClip" on (pixels below "_Cutoff" alpha are dropped);
//   VERTEX_SHADER or FRAGMENT_SHADER.
// Colours arrive linear (the renderer converts sRGB-authored colours); sRGB textures are
// decoded by the GPU. Mesh passes write linear HDR; PASS_POST writes the sRGB picture.

#define MAX_LIGHTS 8
#define MAX_BONES 64

#if defined(PASS_MESH) || defined(PASS_SHADOW) || defined(PASS_FLAT)
// ---------------------------------------------------------------- meshes
uniform mat4 u_model;
uniform mat4 u_viewProj;
#ifdef SKINNED
uniform mat4 u_bones[MAX_BONES];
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
    gl_Position = u_viewProj * world;
}
#endif

#ifdef FRAGMENT_SHADER
in vec3 v_worldPos;
in vec3 v_normal;
in vec4 v_tangent;
in vec2 v_uv;
in vec4 v_color;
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

// Lights: posRange = (position, range); colour = linear colour times intensity (w = 0 for
// directional, 1 point, 2 spot); dirSpot = (forward, cos of the outer half angle); spot2.x =
// cos of the inner half angle.
uniform int u_lightCount;
uniform vec4 u_lightPosRange[MAX_LIGHTS];
uniform vec4 u_lightColor[MAX_LIGHTS];
uniform vec4 u_lightDirSpot[MAX_LIGHTS];
uniform vec4 u_lightSpot2[MAX_LIGHTS];
// Index of the light with the shadow map, or -1.
uniform int u_shadowLight;
uniform mat4 u_shadowMatrix;
uniform float u_shadowStrength;
uniform highp sampler2DShadow u_shadowMap;

uniform samplerCube u_skyTex;
uniform float u_hasSky;
uniform float u_skyMaxLod;
uniform vec3 u_ambientColor;

uniform sampler2D u_reflectionTex;
uniform mat4 u_reflectionViewProj;
uniform float u_reflectionStrength;

#if defined(MAT_LIT)
uniform sampler2D u_bumpMap;
uniform float u_bumpScale;
uniform sampler2D u_metallicGlossMap;
uniform float u_hasMetallicGlossMap;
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

// Branch-free, outside any loop: a software rasteriser samples much faster that way.
float ShadowAt(vec3 in_worldPos, vec3 in_normal, vec3 in_toLight) {
    vec4 coord = u_shadowMatrix * vec4(in_worldPos + in_normal * 0.02, 1.0);
    coord.xyz /= coord.w;
    float bias = 0.0015 + 0.003 * (1.0 - clamp(dot(in_normal, in_toLight), 0.0, 1.0));
    float lit = texture(u_shadowMap, vec3(clamp(coord.xy, 0.0, 1.0), coord.z - bias));
    float inside = step(0.0, coord.x) * step(coord.x, 1.0) * step(0.0, coord.y) * step(coord.y, 1.0) * step(coord.z, 1.0);
    return mix(1.0, lit, u_shadowStrength * inside);
}

vec3 Brdf(vec3 n, vec3 v, vec3 l, vec3 albedo, float metallic, float roughness) {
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
    vec3 f0 = mix(vec3(0.04), albedo, metallic);
    vec3 F = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
    vec3 diffuse = (1.0 - metallic) * albedo / PI;
    return (diffuse * (1.0 - F) + D * V * F) * nl * PI;
}

vec3 DirectLight(vec3 p, vec3 n, vec3 v, vec3 albedo, float metallic, float roughness) {
    vec3 sum = vec3(0.0);
    int shadowLight = u_shadowLight;
    float shadow = ShadowAt(p, n, -u_lightDirSpot[max(shadowLight, 0)].xyz);
    for (int i = 0; i < MAX_LIGHTS; ++i) {
        if (i >= u_lightCount) break;
        vec4 colorType = u_lightColor[i];
        vec3 l;
        float attenuation = 1.0;
        if (colorType.w < 0.5) {
            l = -u_lightDirSpot[i].xyz;
        } else {
            vec3 toLight = u_lightPosRange[i].xyz - p;
            float d2 = max(dot(toLight, toLight), 1e-4);
            l = toLight * inversesqrt(d2);
            float range = max(u_lightPosRange[i].w, 1e-3);
            float f = d2 / (range * range);
            float smoothing = clamp(1.0 - f * f, 0.0, 1.0);
            attenuation = smoothing * smoothing / d2;
            if (colorType.w > 1.5) {
                float cd = dot(u_lightDirSpot[i].xyz, -l);
                float cosOuter = u_lightDirSpot[i].w, cosInner = u_lightSpot2[i].x;
                float s = clamp((cd - cosOuter) / max(cosInner - cosOuter, 1e-4), 0.0, 1.0);
                attenuation *= s * s;
            }
        }
        if (i == shadowLight) attenuation *= shadow;
        sum += Brdf(n, v, l, albedo, metallic, roughness) * colorType.rgb * attenuation;
    }
    return sum;
}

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
    vec3 diffuseLight = u_ambientColor;
    vec3 specularLight = u_ambientColor;
    if (u_hasSky > 0.5) {
        diffuseLight = textureLod(u_skyTex, n, u_skyMaxLod).rgb;
        specularLight = textureLod(u_skyTex, reflect(-v, n), roughness * u_skyMaxLod).rgb;
    }
    return (diffuseLight * albedo * (1.0 - metallic) + specularLight * specularWeight) * occlusion;
}

vec3 PlanarReflection(vec3 p, vec3 color) {
    if (u_reflectionStrength <= 0.0) return color;
    vec4 clip = u_reflectionViewProj * vec4(p, 1.0);
    vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
    vec4 reflected = texture(u_reflectionTex, uv);
    return color + reflected.rgb * reflected.a * u_reflectionStrength;
}

void main() {
    vec2 uv = v_uv * u_baseST.xy + u_baseST.zw;
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing) n = -n;
    vec3 v = normalize(u_cameraPos - v_worldPos);
#if defined(MAT_LIT)
    vec4 base = texture(u_baseMap, uv) * u_baseColor * v_color;
#ifdef ALPHA_CLIP
    if (base.a < u_cutoff) discard;
#endif
    vec3 bump = texture(u_bumpMap, uv).xyz * 2.0 - 1.0;
    bump.xy *= u_bumpScale;
    if (dot(v_tangent.xyz, v_tangent.xyz) > 1e-8) {
        vec3 t = normalize(v_tangent.xyz - n * dot(n, v_tangent.xyz));
        vec3 b = cross(n, t) * (v_tangent.w < 0.0 ? -1.0 : 1.0);
        n = normalize(t * bump.x + b * bump.y + n * max(bump.z, 1e-3));
    }
    float metallic = u_metallic;
    float smoothness = u_smoothness;
    if (u_hasMetallicGlossMap > 0.5) {
        vec4 mg = texture(u_metallicGlossMap, uv);
        metallic = mg.r;
        smoothness = mg.a * u_smoothness;
    }
    float roughness = 1.0 - clamp(smoothness, 0.0, 1.0);
    float occlusion = mix(1.0, texture(u_occlusionMap, uv).g, u_occlusionStrength);
    vec3 color = DirectLight(v_worldPos, n, v, base.rgb, metallic, roughness) +
                 Ambient(n, v, base.rgb, metallic, roughness, occlusion) +
                 texture(u_emissionMap, uv).rgb * u_emissionColor;
    color = PlanarReflection(v_worldPos, color);
    o_color = vec4(color, base.a);
#elif defined(MAT_GLASS)
    vec4 face = mix(texture(u_baseMap, uv), texture(u_nextMap, uv), clamp(u_lerp, 0.0, 1.0)) * u_baseColor;
    float roughness = 1.0 - clamp(u_smoothness, 0.0, 1.0);
    vec3 color = DirectLight(v_worldPos, n, v, face.rgb, 0.0, roughness) + Ambient(n, v, face.rgb, 0.0, roughness, 1.0);
    o_color = vec4(color, clamp(face.a * u_opacity, 0.0, 1.0));
#elif defined(MAT_VIDEO)
    vec4 picture = texture(u_videoTex, uv) * u_baseColor;
    o_color = vec4(picture.rgb, clamp(u_lerp, 0.0, 1.0) * u_baseColor.a);
#else
    vec4 base = texture(u_baseMap, uv) * u_baseColor * v_color;
#ifdef ALPHA_CLIP
    if (base.a < u_cutoff) discard;
#endif
    o_color = vec4(PlanarReflection(v_worldPos, base.rgb), base.a);
#endif
}
#endif
#endif
#endif

#if defined(PASS_SKY)
// ---------------------------------------------------------------- sky (full-screen triangle)
uniform mat4 u_invViewProj;
#ifdef VERTEX_SHADER
out vec3 v_direction;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    // The view ray through this corner; rays interpolate linearly across the screen.
    vec4 farPoint = u_invViewProj * vec4(p, 1.0, 1.0);
    vec4 nearPoint = u_invViewProj * vec4(p, -1.0, 1.0);
    v_direction = farPoint.xyz / farPoint.w - nearPoint.xyz / nearPoint.w;
    gl_Position = vec4(p, 1.0, 1.0);
}
#endif
#ifdef FRAGMENT_SHADER
in vec3 v_direction;
uniform samplerCube u_skyTex;
uniform float u_exposure;
layout(location = 0) out vec4 o_color;
void main() {
#ifdef FLAT
    o_color = vec4(0.5, 0.5, 0.5, 1.0);
#else
    o_color = vec4(textureLod(u_skyTex, v_direction, 0.0).rgb * u_exposure, 1.0);
#endif
}
#endif
#endif

#if defined(PASS_POST) || defined(PASS_BLOOM)
// ---------------------------------------------------------------- full-screen passes
#ifdef VERTEX_SHADER
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#ifdef FRAGMENT_SHADER
in vec2 v_uv;
layout(location = 0) out vec4 o_color;
uniform sampler2D u_source;
uniform vec2 u_texel;
#if defined(PASS_BLOOM)
// Mode 0: threshold and 4-tap down-sample; mode 1: 9-tap blur along u_direction.
uniform int u_mode;
uniform float u_threshold;
uniform vec2 u_direction;
void main() {
    if (u_mode == 0) {
        vec3 c = (texture(u_source, v_uv + u_texel * vec2(-0.5, -0.5)).rgb + texture(u_source, v_uv + u_texel * vec2(0.5, -0.5)).rgb +
                  texture(u_source, v_uv + u_texel * vec2(-0.5, 0.5)).rgb + texture(u_source, v_uv + u_texel * vec2(0.5, 0.5)).rgb) * 0.25;
        float brightness = max(c.r, max(c.g, c.b));
        float soft = max(brightness - u_threshold, 0.0) / max(brightness, 1e-4);
        o_color = vec4(c * soft, 1.0);
    } else {
        vec3 sum = texture(u_source, v_uv).rgb * 0.227027;
        vec2 step1 = u_direction * u_texel * 1.384615, step2 = u_direction * u_texel * 3.230769;
        sum += (texture(u_source, v_uv + step1).rgb + texture(u_source, v_uv - step1).rgb) * 0.316216;
        sum += (texture(u_source, v_uv + step2).rgb + texture(u_source, v_uv - step2).rgb) * 0.070270;
        o_color = vec4(sum, 1.0);
    }
}
#else
uniform sampler2D u_bloom;
uniform float u_bloomIntensity;
uniform float u_exposure;
uniform int u_tonemap;  // 0 none, 1 neutral, 2 ACES
uniform float u_saturation;
uniform float u_vignette;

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
void main() {
    vec3 c = texture(u_source, v_uv).rgb;
    if (u_bloomIntensity > 0.0) c += texture(u_bloom, v_uv).rgb * u_bloomIntensity;
    c *= u_exposure;
    if (u_tonemap == 2) c = Aces(c);
    else if (u_tonemap == 1) c = Neutral(c);
    float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = mix(vec3(luma), c, u_saturation);
    if (u_vignette > 0.0) {
        vec2 d = (v_uv - 0.5) * 2.0;
        c *= 1.0 - u_vignette * clamp(dot(d, d) * 0.5, 0.0, 1.0);
    }
    o_color = vec4(ToSrgb(c), 1.0);
}
#endif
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
