import { readsGlobal, own } from "./reader.js";
import { status } from "./state.js";

document.body.dataset.result = JSON.stringify([readsGlobal(), own, status]);
