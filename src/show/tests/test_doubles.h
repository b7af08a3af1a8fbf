#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "merovane/platform/errors.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/forwarding_folder.h"

namespace merovane::testing {

// Hands out scripted draws and records the order they were asked for in.
class ScriptedRandom final : public RandomSource {
 public:
  ScriptedRandom(std::deque<std::int32_t> indices, std::deque<double> fractions = {})
      : indices_(std::move(indices)), fractions_(std::move(fractions)) {}

  void Seed(std::uint32_t seed) override {
    seeds.push_back(seed);
    calls += 'S';
  }
  std::int32_t Below(std::int32_t limit) override {
    calls += 'k';
    if (indices_.empty()) throw std::logic_error("no index left");
    const std::int32_t value = indices_.front();
    indices_.pop_front();
    if (value < 0 || value >= limit) throw std::logic_error("scripted index out of range");
    return value;
  }
  double Fraction() override {
    calls += 'r';
    if (fractions_.empty()) throw std::logic_error("no fraction left");
    const double value = fractions_.front();
    fractions_.pop_front();
    return value;
  }

  std::vector<std::uint32_t> seeds;
  std::string calls;

 private:
  std::deque<std::int32_t> indices_;
  std::deque<double> fractions_;
};

// A folder whose output files fail with `code` on their `failingWrite`-th write (counted
// from 1), or on commit when failingWrite is 0.
class FaultyOutputFolder final : public ForwardingFolder {
 public:
  FaultyOutputFolder(std::unique_ptr<PhotoFolder> real, int failingWrite, int code)
      : ForwardingFolder(std::move(real)), failingWrite_(failingWrite), code_(code) {}

  std::unique_ptr<OutputFile> CreateOutput(const std::string& name) override {
    return std::make_unique<Output>(real().CreateOutput(name), failingWrite_, code_);
  }

 private:
  class Output final : public OutputFile {
   public:
    Output(std::unique_ptr<OutputFile> real, int failingWrite, int code)
        : real_(std::move(real)), failingWrite_(failingWrite), code_(code) {}
    void Write(std::string_view bytes) override {
      if (++writes_ == failingWrite_) throw IoError(code_);
      real_->Write(bytes);
    }
    void Commit() override {
      if (failingWrite_ == 0) throw IoError(code_);
      real_->Commit();
    }

   private:
    std::unique_ptr<OutputFile> real_;
    int failingWrite_, code_, writes_ = 0;
  };

  int failingWrite_, code_;
};

// Collects what is written, for format checks without a disk.
class MemoryOutput final : public OutputFile {
 public:
  void Write(std::string_view bytes) override {
    text += bytes;
    ++writes;
  }
  void Commit() override { committed = true; }
  std::string text;
  int writes = 0;
  bool committed = false;
};

}  // namespace merovane::testing
