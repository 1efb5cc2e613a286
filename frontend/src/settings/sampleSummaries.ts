// What each built-in style writes, shown under "See an example": the same product meeting (the
// pilot's ship date, retiring the old exporter, a parked pricing question) in every style.

export const SAMPLE_SUMMARIES: Record<string, string> = {
  'builtin:tavik': `**TL;DR.** The pilot ships to the three launch customers on May 14; the old CSV exporter is retired once the pilot is live, and pricing for the team plan waits for usage data.

## Action items
- Send the pilot build to the launch customers — *Dana*, by May 14
- Write the migration note for exporter users — *you*, by May 10
- Pull four weeks of usage numbers for pricing — *Marco*

## Decisions
- The pilot ships on May 14 with the current feature set.
- The old CSV exporter is retired after the pilot goes live.

## Open questions
- What should the team plan cost? Parked until the usage data is in.

## Key topics
- Pilot readiness and the remaining bug list
- Exporter retirement and how to tell its users
- Team plan pricing`,
  'builtin:zoom': `**Summary.** The team confirmed the pilot's ship date, agreed to retire the old exporter and parked the pricing question until there is usage data to look at.

## Pilot launch
Dana walked through the remaining bugs; none of them blocks the three launch customers, so the pilot ships on May 14 as planned. You asked for a short checklist for the launch call, and the group agreed the current feature set is enough for a first look.

## Old exporter
Marco showed that few accounts still use the CSV exporter. The team decided to retire it once the pilot is live and to send its users a migration note first, so that nobody loses a workflow without warning.

## Action items
- Dana ships the pilot build to the launch customers by May 14.
- You write the exporter migration note by May 10.`,
  'builtin:otter': `**Chapter summary.** A short product meeting in three parts: the pilot's date, the exporter's retirement and pricing, which was left open.

## Pilot ship date
- The bug list is down to cosmetic issues.
- The three launch customers get the build on May 14.
- You will prepare a checklist for the launch call.

## Retiring the exporter
- Usage of the CSV exporter is low and falling.
- It is retired once the pilot is live.
- Its users get a migration note beforehand.

## Pricing
- The team plan price was discussed but not decided.
- Marco will pull four weeks of usage numbers first.
- The question comes back at the next planning meeting.

## Action items
- Dana: send the pilot build by May 14.
- You: write the exporter migration note by May 10.`,
  'builtin:pm': `**Summary.** As a project manager would see it: a focused meeting that fixed a date and a scope, with one question honestly parked instead of forced.

## Strengths
- The ship date was tied to a concrete bug list rather than to optimism, so May 14 is a date the team can defend.
- Retiring the exporter came with a communication step (the migration note) and an owner, which keeps the change from surprising users.
- Parking pricing until usage data exists avoided a decision made on guesses.

## Improvements
- The pilot has no written exit criteria: agree what "the pilot worked" means before May 14, or the review will turn into opinions.
- The pricing question has an owner for the data but no date for the decision; put it on the calendar so it does not drift.`,
  'builtin:consultant': `**Summary.** From a management consultant's angle: the meeting converted a vague launch into a committed plan, but the commercial question that matters most was deferred without a framework to answer it.

## Strengths
- Clear scope control: the team shipped the current feature set instead of widening the pilot, which protects the date.
- The exporter decision was grounded in usage evidence, a good habit to make standard.
- Owners were named for every action, so accountability is visible.

## Improvements
- Pricing needs a hypothesis, not just data: decide which two or three price points the usage numbers should test before Marco pulls them.
- Link the pilot to a business outcome (conversion, retention or revenue per seat) so that the launch customers' feedback can be weighed against it.`,
  'builtin:teamlead': `**Summary.** As a team lead would coach it: the team worked well together, decisions were quick and respectful, and people left knowing what they own.

## Strengths
- Dana's walk through the bug list gave everyone the same picture before the date was set, which built confidence.
- Marco backed his exporter proposal with numbers and invited questions, so the decision felt shared rather than imposed.
- You kept the meeting short and stopped the pricing debate before it became circular.

## Improvements
- Check the load: Dana owns the launch and the bug fixes in the same week; ask whether anything should move to someone else.
- Close the meeting by reading the action items back aloud, so that every owner confirms their date in front of the group.`,
};
