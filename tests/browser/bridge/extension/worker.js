// What the companion extension does, reduced to one call the test makes:
// pair with the desktop program, list the logins for a page, fetch the
// password of the first one. Every message goes through a new host process.
const HOST = "com.keldra.bridge";

function send(message) {
  return chrome.runtime.sendNativeMessage(HOST, message);
}

self.pairAndFetch = async (client, url) => {
  const steps = {};
  steps.ping = await send({ action: "ping" });
  steps.associate = await send({ action: "associate", client });
  const { assoc, secret } = steps.associate;
  steps.query = await send({ action: "query", assoc, secret, url });
  const first = steps.query.entries?.[0];
  if (first) steps.secret = await send({ action: "secret", assoc, secret, id: first.id });
  steps.denied = await send({ action: "associate", client });
  return steps;
};
