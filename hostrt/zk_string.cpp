/*
 * Each ZkString owns a separate heap-allocated std::u16string; copying duplicates the text, so
 * changing one string leaves others alone. Null input becomes empty text, which keeps text_
 * non-null for every accessor.
 */
#include "hostrt/zk_string.h"

ZkString::ZkString() : text_(new std::u16string()) {}
ZkString::ZkString(const char16_t* text) : text_(new std::u16string(text ? text : u"")) {}
ZkString::ZkString(const ZkString& other) : text_(new std::u16string(*other.text_)) {}
ZkString& ZkString::operator=(const ZkString& other) {
    if (this != &other) *text_ = *other.text_;
    return *this;
}
ZkString::~ZkString() { delete text_; }
const char16_t* ZkString::kwszPtr() const { return text_->c_str(); }
size_t ZkString::length() const { return text_->size(); }
bool ZkString::isEmpty() const { return text_->empty(); }
bool ZkString::operator==(const ZkString& other) const { return *text_ == *other.text_; }
