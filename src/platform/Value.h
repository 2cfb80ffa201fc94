#pragma once

// One value type for property lists, JSON documents, keyed archives and
// user-info dictionaries: null, bool, integer (signed or unsigned 64-bit),
// real, decimal text, string, data, date, array and dictionary.
//
// Arrays and dictionaries have reference semantics, like mutable
// collections: copying a Value that holds one shares the container, so two
// holders see the same elements. deepCopy() makes an independent copy.
// Equality (==) compares contents deeply.

#include <cstdint>
#include <compare>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// Raw bytes. Value semantics.
using Data = std::vector<std::uint8_t>;

Data toData(std::string_view text);
std::string toString(const Data& data);

// A point in time: seconds since 1970-01-01 00:00:00 UTC, with fractions.
struct Date {
    double secondsSince1970 = 0;
    // The present moment as the clock seam (Clock::now()) tells it. Calendar
    // arithmetic and formatting: Calendar.h, DateFormatter.h.
    static Date now();
    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

// A number kept as its decimal text, for parsers that must not round a
// number they cannot hold exactly ("12345678901234567890.5").
struct Decimal {
    std::string text;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

class Value;
using Array = std::vector<Value>;

// The dictionary of a Value: string keys in ascending byte order, each key
// once, with std::map's interface (iteration in key order, find, insert,
// emplace, try_emplace, insert_or_assign, erase, operator[], ...).
//
// Each member is a block of its own and stays where it is: a reference or
// pointer to a member (what Value::get answers) stays valid until that
// member is erased, as in a map. Iterators, unlike a map's, are valid only
// until the next insertion or erasure.
//
// The members are reached through a vector of pointers kept in key order:
// a member costs its own size and one pointer, where a tree node costs four
// words more, and a lookup is a binary search over contiguous memory.
// Inserting moves the pointers behind the new member, so building a large
// dictionary one member at a time in random key order costs time
// quadratic in its size; readers that hold all the members of a dictionary
// at once build it with fromMembers(), which sorts them once.
class Dictionary {
public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<const std::string, Value>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using key_compare = std::less<>;
    using reference = value_type&;
    using const_reference = const value_type&;
    using pointer = value_type*;
    using const_pointer = const value_type*;

    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Dictionary::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;

        Iterator() = default;
        template <bool C = Const>
            requires C
        Iterator(const Iterator<false>& other) : slot_(other.slot_) {}

        reference operator*() const { return **slot_; }
        pointer operator->() const { return *slot_; }
        reference operator[](difference_type n) const { return *slot_[n]; }
        Iterator& operator++() {
            ++slot_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(slot_++); }
        Iterator& operator--() {
            --slot_;
            return *this;
        }
        Iterator operator--(int) { return Iterator(slot_--); }
        Iterator& operator+=(difference_type n) {
            slot_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            slot_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
        friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
        friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.slot_ - b.slot_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.slot_ <=> b.slot_; }

    private:
        friend class Dictionary;
        friend class Iterator<!Const>;
        explicit Iterator(value_type* const* slot) : slot_(slot) {}
        value_type* const* slot_ = nullptr;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    Dictionary() = default;
    Dictionary(std::initializer_list<value_type> members);  // a repeated key keeps its first value, as in a map
    template <typename InputIt>
    Dictionary(InputIt first, InputIt last) {
        insert(first, last);
    }
    Dictionary(const Dictionary& other);
    Dictionary(Dictionary&& other) noexcept : slots_(std::move(other.slots_)) {}
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;
    Dictionary& operator=(std::initializer_list<value_type> members);
    ~Dictionary();

    // A dictionary of members given in any order, sorted once; where a key
    // repeats, the last member wins (as when they are assigned one by one).
    // The members are moved out of the span.
    static Dictionary fromMembers(std::span<std::pair<std::string, Value>> members);

    iterator begin() noexcept { return iterator(slots_.data()); }
    iterator end() noexcept { return iterator(slots_.data() + slots_.size()); }
    const_iterator begin() const noexcept { return const_iterator(slots_.data()); }
    const_iterator end() const noexcept { return const_iterator(slots_.data() + slots_.size()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept;
    reverse_iterator rend() noexcept;
    const_reverse_iterator rbegin() const noexcept;
    const_reverse_iterator rend() const noexcept;
    const_reverse_iterator crbegin() const noexcept;
    const_reverse_iterator crend() const noexcept;

    bool empty() const noexcept { return slots_.empty(); }
    size_type size() const noexcept { return slots_.size(); }
    size_type max_size() const noexcept { return slots_.max_size(); }
    void reserve(size_type n) { slots_.reserve(n); }
    void clear() noexcept;
    void swap(Dictionary& other) noexcept { slots_.swap(other.slots_); }
    friend void swap(Dictionary& a, Dictionary& b) noexcept { a.swap(b); }
    key_compare key_comp() const { return {}; }

    // Lookups take any text (std::string, std::string_view, const char*).
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    size_type count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return find(key) != end(); }
    iterator lower_bound(std::string_view key) { return begin() + static_cast<difference_type>(lowerIndex(key)); }
    const_iterator lower_bound(std::string_view key) const { return begin() + static_cast<difference_type>(lowerIndex(key)); }
    iterator upper_bound(std::string_view key);
    const_iterator upper_bound(std::string_view key) const;
    std::pair<iterator, iterator> equal_range(std::string_view key);
    std::pair<const_iterator, const_iterator> equal_range(std::string_view key) const;
    // std::out_of_range when the key is missing.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;
    Value& operator[](const key_type& key);
    Value& operator[](key_type&& key);

    std::pair<iterator, bool> insert(const value_type& member);
    std::pair<iterator, bool> insert(value_type&& member);
    template <typename P>
        requires std::is_constructible_v<value_type, P&&>
    std::pair<iterator, bool> insert(P&& member) {
        return emplace(std::forward<P>(member));
    }
    iterator insert(const_iterator, const value_type& member);
    iterator insert(const_iterator, value_type&& member);
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) emplace(*first);
    }
    void insert(std::initializer_list<value_type> members);

    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        auto member = std::make_unique<value_type>(std::forward<Args>(args)...);
        const size_type at = lowerIndex(member->first);
        if (holds(at, member->first)) return {begin() + static_cast<difference_type>(at), false};
        return {place(at, std::move(member)), true};
    }
    template <typename... Args>
    iterator emplace_hint(const_iterator, Args&&... args) {
        return emplace(std::forward<Args>(args)...).first;
    }
    template <typename K, typename... Args>
        requires std::is_convertible_v<const K&, std::string_view> && std::is_constructible_v<std::string, K&&>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const size_type at = lowerIndex(key);
        if (holds(at, key)) return {begin() + static_cast<difference_type>(at), false};
        auto member = std::make_unique<value_type>(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                                   std::forward_as_tuple(std::forward<Args>(args)...));
        return {place(at, std::move(member)), true};
    }
    template <typename K, typename... Args>
    iterator try_emplace(const_iterator, K&& key, Args&&... args) {
        return try_emplace(std::forward<K>(key), std::forward<Args>(args)...).first;
    }
    template <typename K, typename M>
        requires std::is_convertible_v<const K&, std::string_view> && std::is_constructible_v<std::string, K&&>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        auto [it, inserted] = try_emplace(std::forward<K>(key), std::forward<M>(value));
        if (!inserted) it->second = std::forward<M>(value);
        return {it, inserted};
    }
    template <typename K, typename M>
    iterator insert_or_assign(const_iterator, K&& key, M&& value) {
        return insert_or_assign(std::forward<K>(key), std::forward<M>(value)).first;
    }

    iterator erase(const_iterator position) { return erase(position, std::next(position)); }
    iterator erase(iterator position) { return erase(const_iterator(position)); }
    iterator erase(const_iterator first, const_iterator last);
    size_type erase(std::string_view key);

    friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
    // Index of the first member whose key is not less than key.
    size_type lowerIndex(std::string_view key) const;
    // Whether the member at index has the key.
    bool holds(size_type index, std::string_view key) const;
    // Puts the member in at index (the place lowerIndex found for its key).
    iterator place(size_type index, std::unique_ptr<value_type> member);

    std::vector<value_type*> slots_;  // each owned, in key order
};

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, Decimal, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned int i) : v_(static_cast<std::int64_t>(i)) {}
    // Unsigned 64-bit values keep their unsignedness (a value above INT64_MAX
    // must survive a round trip).
    Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(Decimal d) : v_(std::move(d)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

    // Empty containers.
    static Value array(std::initializer_list<Value> items = {});
    static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> items = {});

    Type type() const;
    static const char* typeName(Type t);

    bool isNull() const { return v_.index() == 0; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isUnsigned() const { return std::holds_alternative<std::uint64_t>(v_); }
    bool isReal() const { return type() == Type::Real; }
    bool isDecimal() const { return type() == Type::Decimal; }
    bool isNumber() const { return isInteger() || isReal() || isDecimal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed access. The as*() accessors throw platform::Exception
    // ("ValueTypeException") when the value has another type; the to*()
    // conversions answer a default instead (numbers convert among
    // themselves, bools count as 0/1, numeric strings are parsed).
    bool asBool() const;
    std::int64_t asInt() const;
    std::uint64_t asUInt() const;
    double asReal() const;
    const Decimal& asDecimal() const;
    const std::string& asString() const;
    const Data& asData() const;
    Date asDate() const;
    Array& asArray() const;
    Dictionary& asDictionary() const;

    bool toBool(bool fallback = false) const;
    std::int64_t toInt(std::int64_t fallback = 0) const;
    double toReal(double fallback = 0) const;
    std::string toString(std::string_view fallback = {}) const;

    // Dictionary helpers. get() answers nullptr for a missing key or when
    // this is not a dictionary.
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    // Answers the value for key, or null.
    Value operator[](std::string_view key) const;
    void set(std::string_view key, Value v);
    bool remove(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }

    // Array helpers.
    void append(Value v);
    std::size_t size() const;  // elements of an array or dictionary, bytes of data or string
    const Value& at(std::size_t index) const;

    // True when both hold the very same array or dictionary container.
    bool sharesContainerWith(const Value& other) const;
    Value deepCopy() const;

    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

    // A readable rendering for logs and test failures, close to the
    // platform's description format ({ key = value; }, ( a, b )).
    std::string description() const;

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, Decimal,
                                 std::string, Data, Date, std::shared_ptr<Array>,
                                 std::shared_ptr<Dictionary>>;
    Storage v_;
};

// Dictionary members that need Value complete.
inline std::pair<Dictionary::iterator, bool> Dictionary::insert(const value_type& member) { return emplace(member); }
inline std::pair<Dictionary::iterator, bool> Dictionary::insert(value_type&& member) {
    return emplace(std::move(member));
}
inline Dictionary::iterator Dictionary::insert(const_iterator, const value_type& member) { return insert(member).first; }
inline Dictionary::iterator Dictionary::insert(const_iterator, value_type&& member) {
    return insert(std::move(member)).first;
}
inline void Dictionary::insert(std::initializer_list<value_type> members) { insert(members.begin(), members.end()); }
inline Dictionary::reverse_iterator Dictionary::rbegin() noexcept { return reverse_iterator(end()); }
inline Dictionary::reverse_iterator Dictionary::rend() noexcept { return reverse_iterator(begin()); }
inline Dictionary::const_reverse_iterator Dictionary::rbegin() const noexcept { return const_reverse_iterator(end()); }
inline Dictionary::const_reverse_iterator Dictionary::rend() const noexcept { return const_reverse_iterator(begin()); }
inline Dictionary::const_reverse_iterator Dictionary::crbegin() const noexcept { return rbegin(); }
inline Dictionary::const_reverse_iterator Dictionary::crend() const noexcept { return rend(); }

}  // namespace platform
