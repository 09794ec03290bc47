#pragma once

#include <memory>
#include <string_view>

#include "platform/base/Error.h"

class VZQMultipartChunk;
class VZQMultipartParser;

// What a scan reports, in text order; every operation is called on the scanning thread.
class VZQMultipartParserDelegate {
  public:
    virtual ~VZQMultipartParserDelegate() = default;
    virtual void multipartParser(VZQMultipartParser& parser,
                                 std::shared_ptr<VZQMultipartChunk> chunk) = 0;  // didScan...
    virtual void multipartParserDidFinish(VZQMultipartParser& parser) = 0;
    // Never sent by the scanner itself.
    virtual void multipartParser(VZQMultipartParser& parser, const platform::Error& error) = 0;
};

// Cuts a text at "--<boundary>" into parts and hands each that yields a chunk to the delegate.
// Holds only its delegate, which it does not own. Work is linear in the text: one pass for the
// delimiters, one copy per part.
class VZQMultipartParser {
  public:
    VZQMultipartParserDelegate* delegate() const { return delegate_; }
    void setDelegate(VZQMultipartParserDelegate* delegate) { delegate_ = delegate; }

    // The delimiter is matched anywhere, not only at a line's start; pieces are trimmed, and
    // empty ones and the "--" after the closing delimiter are dropped. A piece without a
    // "Content-Type" writes "could not parse chunk: <piece>" and the scan goes on. Ends with
    // multipartParserDidFinish, also when nothing was found.
    void scan(std::string_view text, std::string_view boundary);

  private:
    VZQMultipartParserDelegate* delegate_ = nullptr;
};
