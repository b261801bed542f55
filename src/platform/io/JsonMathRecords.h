/*
 * Lists, for each math type, the JSON keys and the members they stand for, through specialisations
 * of JsonRecordOf. Describe is a template over the parameter of JsonFields, so one list serves
 * whichever JsonFields<T> is passed in. Code that uses JsonRecordOf for these types must see the
 * specialisations before its first use, as C++ requires.
 */
#pragma once
// JSON descriptions of the engine's value types: vectors {"x","y"(,"z"(,"w"))}, quaternions
// {"x","y","z","w"} and colours {"r","g","b","a"}, all float32.
#include "platform/core/Math.h"
#include "platform/io/JsonRecord.h"

template <>
struct vela::JsonRecordOf<vela::Vector2> {
    static constexpr std::string_view Name = "Vector2";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        // The string is the key in the JSON, so changing it changes the format; renaming the C++
        // member does not.
        f.Field("x", &vela::Vector2::x);
        f.Field("y", &vela::Vector2::y);
    }
};

template <>
struct vela::JsonRecordOf<vela::Vector3> {
    static constexpr std::string_view Name = "Vector3";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("x", &vela::Vector3::x);
        f.Field("y", &vela::Vector3::y);
        f.Field("z", &vela::Vector3::z);
    }
};

template <>
struct vela::JsonRecordOf<vela::Vector4> {
    static constexpr std::string_view Name = "Vector4";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("x", &vela::Vector4::x);
        f.Field("y", &vela::Vector4::y);
        f.Field("z", &vela::Vector4::z);
        f.Field("w", &vela::Vector4::w);
    }
};

// Has the same four keys as Vector4, so the JSON does not tell the two apart; the type being read
// decides.
template <>
struct vela::JsonRecordOf<vela::Quaternion> {
    static constexpr std::string_view Name = "Quaternion";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("x", &vela::Quaternion::x);
        f.Field("y", &vela::Quaternion::y);
        f.Field("z", &vela::Quaternion::z);
        f.Field("w", &vela::Quaternion::w);
    }
};

template <>
struct vela::JsonRecordOf<vela::Color> {
    static constexpr std::string_view Name = "Color";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("r", &vela::Color::r);
        f.Field("g", &vela::Color::g);
        f.Field("b", &vela::Color::b);
        f.Field("a", &vela::Color::a);
    }
};
