#pragma once

#include "uni_log_struct_wrap_error.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uni {

// Case-insensitive order over the length of the longer name, so that a name
// never matches a longer one that it begins.
struct is_iless {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return ::strncasecmp(a.c_str(), b.c_str(), std::max(a.size(), b.size())) < 0;
    }
};

// Accessor of one member of the record that its table's `current` points to.
// Every conversion is range-checked; a value out of the target's range raises
// a boost::numeric::bad_numeric_cast (NaN into an integer type included).
class StructMemberBase {
public:
    virtual ~StructMemberBase() = default;

    virtual std::string GetString() = 0;

    virtual void Set(bool value) = 0;
    virtual void Get(bool& value) = 0;
    virtual void Set(char value) = 0;
    virtual void Get(char& value) = 0;
    virtual void Set(signed char value) = 0;
    virtual void Get(signed char& value) = 0;
    virtual void Set(unsigned char value) = 0;
    virtual void Get(unsigned char& value) = 0;
    virtual void Set(short value) = 0;
    virtual void Get(short& value) = 0;
    virtual void Set(unsigned short value) = 0;
    virtual void Get(unsigned short& value) = 0;
    virtual void Set(int value) = 0;
    virtual void Get(int& value) = 0;
    virtual void Set(unsigned int value) = 0;
    virtual void Get(unsigned int& value) = 0;
    virtual void Set(long value) = 0;
    virtual void Get(long& value) = 0;
    virtual void Set(unsigned long value) = 0;
    virtual void Get(unsigned long& value) = 0;
    virtual void Set(long long value) = 0;
    virtual void Get(long long& value) = 0;
    virtual void Set(unsigned long long value) = 0;
    virtual void Get(unsigned long long& value) = 0;
    virtual void Set(float value) = 0;
    virtual void Get(float& value) = 0;
    virtual void Set(double value) = 0;
    virtual void Get(double& value) = 0;
    virtual void Set(long double value) = 0;
    virtual void Get(long double& value) = 0;
};

// Members of a plain record addressable by name. Not thread-safe: `current`
// is shared by every accessor, so setting it and the accesses that follow
// must run as one step for one caller at a time.
template <class S, class K>
class StructWrap {
public:
    StructWrap() = default;
    StructWrap(const StructWrap&) = delete;
    StructWrap& operator=(const StructWrap&) = delete;

    // Defined in uni_struct_member.h, which carries the conversion code;
    // include that header where members are registered.
    template <class M>
    bool AddStructMember(const K& name, M S::*member);

    // False when the name is unknown or the member does not fit T; `value`
    // is then left as it was.
    template <class T>
    bool GetParam(const K& name, T& value) const
    {
        auto it = members.find(name);
        if (it == members.end())
            return false;
        try {
            it->second->Get(value);
        } catch (const boost::numeric::bad_numeric_cast& e) {
            LogStructWrapError(e.what());
            return false;
        }
        return true;
    }

    std::map<K, std::unique_ptr<StructMemberBase>, is_iless> members;
    std::vector<K> memberNames;
    S* current = nullptr;
};

} // namespace uni
