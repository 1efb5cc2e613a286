#pragma once
// What the meeting benchmarks' generated voices say: a minute of a
// planning meeting, and a shorter reply for the other side.

namespace tavik::bench {

inline constexpr const char* MEETING_SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan, "
    "and at the end we will agree on the dates for the product launch. "
    "The budget is mostly unchanged. Travel costs went up a little, because the team visited "
    "two customers in person, but the software licences came in lower than we expected. "
    "On hiring, we would like to bring in two engineers and one designer before the summer. "
    "Does anyone see a problem with that date? If not, let us write it down and move on.";

inline constexpr const char* MEETING_REPLY = "We will send the figures on Friday and join the next call.";

}  // namespace tavik::bench
