// The MCP protocol's own TypeScript client against our server: for each
// protocol version the server speaks, connect, list the tools and call
// each one, comparing the answers with what the test wrote into the
// library. Arguments: the endpoint, the bearer token and a JSON file of
// expectations. Exits 0 when everything matched; prints what did not.
//
// Expectations: "transcripts" and "summaries" map session ids to the exact
// text or to {"contains": text}; "tags" (a count) and "search" ({query,
// first}) are checked when present; "write" adds the import tool, and
// "import_summary" ({summary_md, contains}) imports a summary with it and
// reads it back.
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [endpoint, token, expectationsFile] = process.argv.slice(2);
const expected = JSON.parse(readFileSync(expectationsFile, 'utf8'));
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };
const matches = (got, want) => (typeof want === 'string' ? got === want : got.includes(want.contains));

// A fetch that asks for one protocol version in "initialize" and notes the
// version the server answered.
function fetchAsking(version, seen) {
  return async (url, init) => {
    let body = init?.body;
    if (typeof body === 'string' && body.includes('"initialize"')) {
      const message = JSON.parse(body);
      message.params.protocolVersion = version;
      body = JSON.stringify(message);
    }
    const response = await fetch(url, { ...init, body });
    if (typeof init?.body === 'string' && init.body.includes('"initialize"')) {
      const copy = response.clone();
      seen.version = (await copy.json()).result?.protocolVersion;
    }
    return response;
  };
}

async function session(version) {
  const seen = {};
  const transport = new StreamableHTTPClientTransport(new URL(endpoint), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
    fetch: fetchAsking(version, seen),
  });
  const client = new Client({ name: 'tavik-test-client', version: '1.0.0' });
  await client.connect(transport);
  check(seen.version === version, `${version}: negotiated ${seen.version}`);
  check(transport.protocolVersion === version, `${version}: client uses ${transport.protocolVersion}`);
  check(client.getServerVersion()?.name === 'tavik', `${version}: server name ${client.getServerVersion()?.name}`);

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  const wanted = ['list_sessions', 'list_tags', 'get_transcript', 'get_summary', 'search_meetings'];
  if (expected.write) wanted.push('import_session');
  check(JSON.stringify(names) === JSON.stringify(wanted), `${version}: tools ${names}`);

  const text = (result) => result.content[0].text;
  const sessions = JSON.parse(text(await client.callTool({ name: 'list_sessions', arguments: { limit: 1000 } })));
  const listed = new Set(sessions.map((row) => row.session_id));
  check(Object.keys(expected.transcripts).every((id) => listed.has(id)), `${version}: sessions ${[...listed]}`);
  const tags = JSON.parse(text(await client.callTool({ name: 'list_tags', arguments: {} })));
  if (expected.tags !== undefined) check(tags.length === expected.tags, `${version}: ${tags.length} tags listed`);
  for (const [id, transcript] of Object.entries(expected.transcripts)) {
    const got = await client.callTool({ name: 'get_transcript', arguments: { session_id: id } });
    check(!got.isError && matches(text(got), transcript), `${version}: transcript of ${id}: ${text(got).slice(0, 200)}`);
  }
  for (const [id, summary] of Object.entries(expected.summaries)) {
    const got = await client.callTool({ name: 'get_summary', arguments: { session_id: id } });
    check(!got.isError && matches(text(got), summary), `${version}: summary of ${id}: ${text(got)}`);
  }
  if (expected.search) {
    const found = JSON.parse(text(await client.callTool({
      name: 'search_meetings', arguments: { query: expected.search.query, top_k: 3 },
    })));
    check(found.citations[0]?.session_id === expected.search.first,
      `${version}: search ranked ${found.citations[0]?.session_id} first`);
  }
  const refused = await client.callTool({ name: 'get_transcript', arguments: { session_id: '../x' } });
  check(refused.isError === true && text(refused) === 'invalid session_id', `${version}: path refused`);
  if (expected.write) {
    const summaryMd = expected.import_summary?.summary_md;
    const imported = await client.callTool({
      name: 'import_session',
      arguments: { title: `From ${version}`, notes_md: 'Imported by the client.', ...(summaryMd ? { summary_md: summaryMd } : {}) },
    });
    check(!imported.isError && text(imported).startsWith('imported session tavik-import-'),
      `${version}: import answered ${text(imported)}`);
    if (summaryMd && !imported.isError) {
      const id = text(imported).slice('imported session '.length);
      const summary = await client.callTool({ name: 'get_summary', arguments: { session_id: id } });
      check(!summary.isError && text(summary).includes(expected.import_summary.contains),
        `${version}: summary of the imported ${id}: ${text(summary)}`);
    }
  }
  await client.close();
}

try {
  for (const version of ['2025-06-18', '2025-03-26', '2024-11-05']) await session(version);
} catch (error) {
  failures.push(`client error: ${error?.stack ?? error}`);
}
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('mcp client: every check passed');
