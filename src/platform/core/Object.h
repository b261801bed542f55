#pragma once
// Base of every engine object (nodes, components, assets): a unique instance id, a name and a
// liveness token that `Ref<T>` watches, so that a destroyed object reads as absent.
#include <memory>
#include <stdexcept>
#include <string>

namespace vela {

class Object {
public:
    virtual ~Object();
    Object& operator=(const Object&) = delete;

    // Unique for the life of the process; never 0.
    int GetInstanceID() const { return m_instanceId; }
    const std::string& Name() const { return m_name; }
    void SetName(std::string in_name) { m_name = std::move(in_name); }

    // False once the object has been destroyed (it may still be in memory for the rest of
    // the frame, but every Ref to it is already false).
    bool IsAlive() const { return m_alive != nullptr; }
    std::weak_ptr<void> AliveToken() const { return m_alive; }

protected:
    explicit Object(std::string in_name = {});
    // A copy is a new object: same name, new instance id, alive.
    Object(const Object& in_other);
    // Turns every Ref to this object false. Called by the engine when it destroys it.
    void MarkDestroyed() { m_alive.reset(); }
    friend class Engine;

private:
    int m_instanceId;
    std::string m_name;
    std::shared_ptr<int> m_alive;
};

// Raised when code dereferences a Ref whose object has been destroyed.
class MissingReferenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vela
