/*
 * Keeps one current token per thread; each Scope puts back the token it replaced, so nested scopes
 * must end in reverse order.
 */
#include "CancelToken.h"

namespace
{
thread_local std::shared_ptr<CancelToken> t_current;
}

std::shared_ptr<CancelToken> CancelToken::current()
{
    return t_current;
}

CancelToken::Scope::Scope(std::shared_ptr<CancelToken> token)
    : m_previous(std::move(t_current))
{
    t_current = std::move(token);
}

CancelToken::Scope::~Scope()
{
    t_current = std::move(m_previous);
}
