#pragma once

#include <string>

// Formats a value for the channels whose name contains `channelWord`.
class Filter {
public:
    explicit Filter(const std::string& word);
    virtual ~Filter();

    virtual std::string toString(double value) const = 0;

    // A substring test anywhere in the name, not only at its start.
    bool appliesTo(const std::string& channel) const;

protected:
    std::string channelWord;
};

// The value as an integer of type T, through the boost format text `format`
// with one placeholder. Counter and digital words are whole numbers below
// 2^32; a value outside the 64-bit range (NaN, infinities) cannot be made an
// integer and is printed "%G" instead.
template <class T>
class FilterT : public Filter {
public:
    FilterT(const std::string& word, const std::string& format);

    std::string toString(double value) const override;

private:
    std::string format;
};

extern template class FilterT<unsigned int>;
