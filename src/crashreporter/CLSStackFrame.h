#pragma once

// One frame of a converted crash report: the program counter, and what
// symbolication found for it (the function's name and the distance from
// its start). Importance 4 marks a frame of the crashed thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CLSStackFrame {
public:
    static std::shared_ptr<CLSStackFrame> stackFrame();
    static std::shared_ptr<CLSStackFrame> stackFrameWithAddress(std::uint64_t address);

    const std::optional<std::string>& symbol() const { return symbol_; }
    void setSymbol(std::optional<std::string> symbol) { symbol_ = std::move(symbol); }
    const std::optional<std::string>& fileName() const { return fileName_; }
    void setFileName(std::optional<std::string> fileName) { fileName_ = std::move(fileName); }
    std::uint64_t lineNumber() const { return lineNumber_; }
    void setLineNumber(std::uint64_t line) { lineNumber_ = line; }
    std::uint64_t offset() const { return offset_; }
    void setOffset(std::uint64_t offset) { offset_ = offset; }
    std::uint64_t address() const { return address_; }
    void setAddress(std::uint64_t address) { address_ = address; }
    std::uint32_t importance() const { return importance_; }
    void setImportance(std::uint32_t importance) { importance_ = importance; }

    // "{[0x1f40] file.c - name:12}" with a file name, else "{[0x1f40 + 12] name}".
    std::string description() const;

private:
    std::optional<std::string> symbol_;
    std::optional<std::string> fileName_;
    std::uint64_t lineNumber_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t address_ = 0;
    std::uint32_t importance_ = 0;
};
