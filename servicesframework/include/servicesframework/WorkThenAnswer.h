#pragma once
// Work on a pool, answer on the services dispatcher while the owner lives:
// the one form of "do the blocking part off the dispatcher, then act on the
// result where the business objects live".

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "draxel/TaskSafety.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"

namespace DraxelUnified {

// Runs `work(owner)` on a thread of `pool`, then posts `answer(owner, result)`
// (or `answer(owner)` when the work returns nothing) to `dispatcher`. Each
// step holds the owner weakly and pins it for the length of its call: once
// the owner is gone, a step not yet begun does nothing, so no answer arrives
// after the owner has gone (nor does the work start). `owner` is the
// poster's `this`, an object made by std::make_shared. Any thread.
// Work that throws answers nothing (the pool logs the exception), and
// neither does work the pool drops unrun at its shut-down; a caller that
// needs an answer in every case posts its own tasks. `work`, `answer` and
// the result must be copyable; both tasks are named `name`.
template <class Owner, class Work, class Answer>
void workThenAnswer(Processing::TaskDispatcher& pool, std::shared_ptr<ServicesDispatcher> dispatcher, Owner* owner,
                    Work work, Answer answer, const std::string& name) {
    pool.enqueue(
        draxel::safeTask(owner,
                         [dispatcher = std::move(dispatcher), work = std::move(work), answer = std::move(answer),
                          name](Owner& self) mutable {
                             using Result = std::invoke_result_t<Work&, Owner&>;
                             if constexpr (std::is_void<Result>::value) {
                                 work(self);
                                 dispatcher->enqueue(draxel::safeTask(&self, answer), name);
                             } else {
                                 Result result = work(self);
                                 dispatcher->enqueue(
                                     draxel::safeTask(&self, [answer, result = std::move(result)](
                                                                 Owner& live) mutable { answer(live, result); }),
                                     name);
                             }
                         }),
        name);
}

}  // namespace DraxelUnified
