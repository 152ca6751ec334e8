/*
 * Gives typed, range-checked access to the members of a record by name. AddStructMember stores one
 * accessor per name in the table; GetParam finds it there and calls the Get overload for the
 * caller's type, which converts through checkedCast. An accessor holds no record itself but goes
 * through the table's `current`, which must point to a record before any access.
 */
#pragma once

#include "uni_struct_wrap.h"

#include <boost/lexical_cast.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include <cmath>
#include <type_traits>

namespace uni {

namespace detail {

// boost's numeric_cast with the two gaps closed that it leaves to the
// caller: NaN into an integer type (its range test lets NaN through to an
// undefined conversion) and bool, which is not an arithmetic range.
template <class To, class From>
To checkedCast(From value)
{
    // A nonzero value counts as true, so 0.5, -1 and NaN all give true.
    if constexpr (std::is_same_v<To, bool>) {
        return value != From(0);
    } else if constexpr (std::is_same_v<From, bool>) {
        return value ? To(1) : To(0);
    } else {
        if constexpr (std::is_floating_point_v<From> && std::is_integral_v<To>) {
            if (std::isnan(value))
                throw boost::numeric::bad_numeric_cast();
        }
        // Drops a fraction and throws when the value does not fit: 3.9 to int gives 3, 300 to
        // unsigned char throws.
        return boost::numeric_cast<To>(value);
    }
}

} // namespace detail

// Virtual methods cannot be templates, hence one Set and Get pair per type, each handing its exact
// type to store or load. The table owns its accessors and cannot be copied, so the plain owner
// pointer stays valid.
template <class S, class K, class M>
class StructMember final : public StructMemberBase {
public:
    StructMember(M S::*member, StructWrap<S, K>* owner) : member(member), owner(owner) {}

    // A member of a character type comes out as its character, not its number: 65 gives "A".
    std::string GetString() override { return boost::lexical_cast<std::string>(field()); }

    void Set(bool value) override { store(value); }
    void Get(bool& value) override { load(value); }
    void Set(char value) override { store(value); }
    void Get(char& value) override { load(value); }
    void Set(signed char value) override { store(value); }
    void Get(signed char& value) override { load(value); }
    void Set(unsigned char value) override { store(value); }
    void Get(unsigned char& value) override { load(value); }
    void Set(short value) override { store(value); }
    void Get(short& value) override { load(value); }
    void Set(unsigned short value) override { store(value); }
    void Get(unsigned short& value) override { load(value); }
    void Set(int value) override { store(value); }
    void Get(int& value) override { load(value); }
    void Set(unsigned int value) override { store(value); }
    void Get(unsigned int& value) override { load(value); }
    void Set(long value) override { store(value); }
    void Get(long& value) override { load(value); }
    void Set(unsigned long value) override { store(value); }
    void Get(unsigned long& value) override { load(value); }
    void Set(long long value) override { store(value); }
    void Get(long long& value) override { load(value); }
    void Set(unsigned long long value) override { store(value); }
    void Get(unsigned long long& value) override { load(value); }
    void Set(float value) override { store(value); }
    void Get(float& value) override { load(value); }
    void Set(double value) override { store(value); }
    void Get(double& value) override { load(value); }
    void Set(long double value) override { store(value); }
    void Get(long double& value) override { load(value); }

private:
    // Looked up anew on each access, so changing `current` redirects all accessors of the table at
    // once.
    M& field() const { return owner->current->*member; }

    // The conversion runs before the assignment, so a range error leaves
    // the target untouched.
    template <class T>
    void store(T value)
    {
        field() = detail::checkedCast<M>(value);
    }
    template <class T>
    void load(T& value) const
    {
        // A cast that throws leaves value as it was, which GetParam promises its callers.
        value = detail::checkedCast<T>(field());
    }

    M S::*member;
    StructWrap<S, K>* owner;
};

template <class S, class K>
template <class M>
bool StructWrap<S, K>::AddStructMember(const K& name, M S::*member)
{
    auto accessor = std::make_unique<StructMember<S, K, M>>(member, this);
    // The map ignores case, so "PORT" after "Port" is refused and the first accessor stays.
    if (!members.emplace(name, std::move(accessor)).second) {
        LogStructWrapError("Inserting " + name + " failed!");
        return false;
    }
    // Added after the map has taken the name, so a refused name is not listed again. The vector
    // keeps the order of registration, which the map does not.
    memberNames.push_back(name);
    return true;
}

} // namespace uni
