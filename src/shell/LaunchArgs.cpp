/*
 * Converts the options to and from JSON through one field table, so reading and writing share the
 * same key names.
 */
#include "shell/LaunchArgs.h"

#include "platform/io/JsonReader.h"
#include "platform/io/JsonRecordWriter.h"

// Stands ahead of the two methods because a specialization must be declared before its first use.
template <>
struct vela::JsonRecordOf<LaunchArgs> {
    static constexpr std::string_view Name = "LaunchArgs";
    template <class T>
    static void Describe(vela::JsonFields<T>& f) {
        f.Field("enableParallelDownload", &LaunchArgs::enableParallelDownload);
        f.Field("enableCdnTextureResize", &LaunchArgs::enableCdnTextureResize);
    }
};

LaunchArgs LaunchArgs::FromJson(std::string_view in_json) { return vela::JsonReader::Read<LaunchArgs>(in_json); }

std::string LaunchArgs::ToJson() const { return vela::JsonRecordWriter::ToJson(*this); }
