/*
 * Gives each constructed or copied object the next id from one shared atomic counter, and a
 * liveness token of its own.
 */
#include "platform/core/Object.h"

#include <atomic>

namespace vela {

namespace {
std::atomic<int> s_nextInstanceId{1};
}

Object::Object(std::string in_name)
    : m_instanceId(s_nextInstanceId++), m_name(std::move(in_name)), m_alive(std::make_shared<int>(0)) {}

Object::Object(const Object& in_other)
    : m_instanceId(s_nextInstanceId++), m_name(in_other.m_name), m_alive(std::make_shared<int>(0)) {}

Object::~Object() = default;

}  // namespace vela
