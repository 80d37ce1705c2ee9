/*
 * Keeps the factory hook in an atomic that holds a callable pointer at all times, so creating a
 * vectorizer needs neither a lock nor a null check.
 */
#include "text/cvTextVectorizer.h"

#include <atomic>

namespace cv {

namespace {

TVectorizer* NoVectorizer() { return nullptr; }

std::atomic<TVectorizerFactory> vectorizerFactory{&NoVectorizer};

}  // namespace

TVectorizer* CreateVectorizer() { return vectorizerFactory.load()(); }

TVectorizerFactory SetVectorizerFactory(TVectorizerFactory factory) {
  return vectorizerFactory.exchange(factory ? factory : &NoVectorizer);
}

}  // namespace cv
