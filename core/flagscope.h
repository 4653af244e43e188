// Flags set for the length of a scope and put back when it ends, also when an error passes through
// it.
#pragma once

namespace core {

// True for the scope, false after it.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

// value for the scope, then the flag's value from before it: nested scopes over one flag each leave
// it as they found it.
class FlagRestore {
public:
    FlagRestore(bool& flag, bool value) : m_flag(flag), m_saved(flag) { m_flag = value; }
    ~FlagRestore() { m_flag = m_saved; }
    FlagRestore(const FlagRestore&) = delete;
    FlagRestore& operator=(const FlagRestore&) = delete;

private:
    bool& m_flag;
    bool m_saved;
};

} // namespace core
